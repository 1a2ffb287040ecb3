// A picture address as a CSS url() value, always from the parsed address:
// the URL parser percent-encodes quotes and drops line breaks, so nothing
// in the address can end the value or add a declaration of its own.
export function cssUrl(address: string): string {
  let href: string;
  try {
    href = new URL(address, document.baseURI).href;
  } catch {
    return "none";
  }
  return `url("${href.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}
