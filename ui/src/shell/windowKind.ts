// Every window loads the same page; the query string says which window this one is.

export type WindowKind =
  | { kind: "compose"; composeId: string }
  | { kind: "settings"; tab: string }
  | { kind: "main" };

export const DEFAULT_SETTINGS_TAB = "accounts";

export function chooseWindow(search: string): WindowKind {
  const query = new URLSearchParams(search);
  const composeId = query.get("compose");
  if (composeId) return { kind: "compose", composeId };
  const tab = query.get("settings");
  if (tab !== null) return { kind: "settings", tab: tab || DEFAULT_SETTINGS_TAB };
  return { kind: "main" };
}
