import { useEffect, useState } from "react";
import { currentWindow } from "../bridge";
import type { ThemeSetting } from "../settings/settings";
import { bestEffort } from "./report";

export type EffectiveTheme = "dark" | "light";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

/** The theme a menu id chooses ("theme-dark" → "dark"), or null for another id. */
export function themeOfMenuId(id: unknown): ThemeSetting | null {
  return id === "theme-system" || id === "theme-light" || id === "theme-dark" ? (id.slice("theme-".length) as ThemeSetting) : null;
}

/** "light" and "dark" are taken as they are; anything else follows the system's preference. */
export function resolveTheme(setting: ThemeSetting | string | undefined, prefersDark = systemPrefersDark()): EffectiveTheme {
  if (setting === "light" || setting === "dark") return setting;
  return prefersDark ? "dark" : "light";
}

function applyToDocument(theme: EffectiveTheme): void {
  document.documentElement.setAttribute("data-theme", theme);
}

/**
 * Keeps this window's theme current: the document's data-theme on every change, and the native
 * window's appearance (the system's own while the setting is "system").
 */
export function useWindowTheme(setting: ThemeSetting | string | undefined): EffectiveTheme {
  const [prefersDark, setPrefersDark] = useState(systemPrefersDark);
  const followsSystem = setting !== "light" && setting !== "dark";

  useEffect(() => {
    if (!followsSystem) return;
    let media: MediaQueryList;
    try {
      media = window.matchMedia(DARK_QUERY);
    } catch {
      return;
    }
    const update = () => setPrefersDark(media.matches);
    update();
    media.addEventListener("change", update);
    return () => media.removeEventListener("change", update);
  }, [followsSystem]);

  const effective = resolveTheme(setting, prefersDark);

  useEffect(() => {
    applyToDocument(effective);
  }, [effective]);

  useEffect(() => {
    void bestEffort("Setting the window theme", currentWindow.setTheme(followsSystem ? null : (setting as EffectiveTheme)));
  }, [followsSystem, setting]);

  return effective;
}
