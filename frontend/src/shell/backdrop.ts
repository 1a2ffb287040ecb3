// The backdrop's rotation rule, apart from its drawing.

// The next image: in order, or with shuffle a random one of the other n - 1,
// so the same image never shows twice in a row.
export function nextBackdrop(i: number, n: number, shuffle: boolean, random: () => number): number {
  if (n < 2) return 0;
  if (!shuffle) return (i + 1) % n;
  const r = Math.min(n - 2, Math.floor(random() * (n - 1)));
  return r < i ? r : r + 1;
}
