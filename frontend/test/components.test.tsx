import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { Icon, iconKey } from "../src/components/icon/Icon";
import { BrandIcon } from "../src/components/icon/BrandIcon";
import { SocialButton } from "../src/components/navigation/SocialButton";
import { StreamerChip } from "../src/components/navigation/StreamerChip";
import { ServerStatus } from "../src/components/launcher/ServerStatus";
import { setPageOverrides } from "../src/text/text";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  document.body.appendChild(host);
  act(() => createRoot(host).render(node));
  return host;
}

afterEach(() => {
  document.body.innerHTML = "";
  setPageOverrides(new Map());
});

describe("design system", () => {
  it("icon names in any spelling draw the same glyph; unknown names draw nothing", () => {
    expect(["eye-off", "eye_off", "Eye Off"].map(iconKey)).toEqual(["EyeOff", "EyeOff", "EyeOff"]);
    const a = render(<Icon name="eye_off" />).innerHTML;
    const b = render(<Icon name="Eye Off" />).innerHTML;
    expect(a).toBe(b);
    expect(a).toContain("<svg");
    expect(render(<Icon name="bolt" />).innerHTML).toBe("");
    expect(render(<BrandIcon name="website" />).innerHTML).toBe("");
  });

  it("a website button shows the given icon and is named by its label", () => {
    const host = render(<SocialButton brand="website" label="brevanto.test" icon={<Icon name="globe" />} />);
    const button = host.querySelector("button")!;
    expect(button.title).toBe("brevanto.test");
    expect(button.getAttribute("aria-label")).toBe("brevanto.test");
    expect(button.querySelector("svg.lucide-globe")).not.toBeNull();
    expect(render(<SocialButton brand="telegram" />).querySelector("button")!.title).toBe("Telegram");
  });

  it("a style input wins over the component's own values", () => {
    const chip = render(<StreamerChip name="Стример" avatar="/a.png" live style={{ width: "100%" }} />).querySelector("button")!;
    expect(chip.style.width).toBe("100%");
    expect(chip.title).toBe("Стример, в эфире");
  });

  it("the status pill reads an unknown state as checking and words it by key", () => {
    setPageOverrides(new Map([["server.offline", "Сервер спит"]]));
    expect(render(<ServerStatus state="weird" />).textContent).toBe("Проверяем...");
    const off = render(<ServerStatus state="offline" />);
    expect(off.textContent).toBe("Сервер спит");
    expect(off.querySelector("button")).toBeNull();
    expect(render(<ServerStatus state="online" onClick={() => undefined} />).querySelector("button")).not.toBeNull();
  });
});
