// The interface's own settings and remembered choices, kept in the web view's local storage, which
// every window of the application shares. Reads never fail (they fall back to defaults) and writes
// never report: a full or unavailable storage must not stop the user from working.

export type ThemeSetting = "system" | "light" | "dark";

export interface FontSetting {
  family: string;
  size: number;
  custom?: string;
}

export interface QuoteColorSetting {
  enabled: boolean;
  levels: string[];
}

export type SmartSection = "personal" | "notifications" | "newsletters";

export interface ContactSources {
  contacts: boolean;
  google: boolean;
  microsoft: boolean;
  recent: boolean;
  mail: boolean;
}

export interface NotificationSections {
  vip: boolean;
  personal: boolean;
  notifications: boolean;
  newsletters: boolean;
}

export interface NotificationSetting {
  enabled: boolean;
  from: "all" | "vip";
  sections: NotificationSections;
  sound: string;
}

export interface InterfaceSettings {
  theme: ThemeSetting;
  lightReader: boolean;
  readingFont: FontSetting;
  writingFont: FontSetting;
  quoteColors: QuoteColorSetting;
  threading: boolean;
  expandConversations: boolean;
  previewLines: 1 | 2 | 3;
  showLogos: boolean;
  markReadDelay: number;
  readingPane: "conversation" | "message";
  alwaysShowBcc: boolean;
  alwaysShowFrom: boolean;
  composeFormat: "html" | "plain";
  smartInbox: boolean;
  smartInboxSenders: Record<string, SmartSection>;
  smartInboxTab: string;
  contactSuggestions: boolean;
  contactSources: ContactSources;
  notifications: NotificationSetting;
  checkForUpdates: boolean;
  // Settings written by a newer or older interface are kept as they are.
  [other: string]: unknown;
}

export const DEFAULT_SETTINGS: Readonly<InterfaceSettings> = Object.freeze({
  theme: "system",
  lightReader: false,
  readingFont: { family: "system", size: 15 },
  writingFont: { family: "system", size: 14 },
  quoteColors: { enabled: true, levels: ["purple", "teal", "green"] },
  threading: false,
  expandConversations: false,
  previewLines: 2,
  showLogos: true,
  markReadDelay: 0,
  readingPane: "conversation",
  alwaysShowBcc: false,
  alwaysShowFrom: true,
  composeFormat: "html",
  smartInbox: false,
  smartInboxSenders: {},
  smartInboxTab: "personal",
  contactSuggestions: true,
  contactSources: { contacts: true, google: true, microsoft: true, recent: true, mail: true },
  notifications: {
    enabled: true,
    from: "all",
    sections: { vip: true, personal: true, notifications: false, newsletters: false },
    sound: "",
  },
  checkForUpdates: true,
} satisfies InterfaceSettings);

// --- local-storage keys ---

export const SETTINGS_KEY = "larkpost.settings";
export const LAYOUT_KEY = "larkpost.layout";
export const LAST_ACCOUNT_KEY = "larkpost.lastAccount";
export const LAST_VIEWS_KEY = "larkpost.lastViews";
export const PINS_KEY = "larkpost.pins";
export const MS_CLIENT_ID_KEY = "larkpost.msClientId";
export const GOOGLE_CLIENT_KEY = "larkpost.googleClient";
export const vipKey = (accountId: string) => `larkpost.vip.${accountId}`;
export const correspondentsKey = (accountId: string) => `larkpost.correspondents.${accountId}`;

export const DEFAULT_LAYOUT = Object.freeze({ sidebar: 250, list: 420 });
export const MAX_CORRESPONDENTS = 3000;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeText(key: string, text: string): void {
  try {
    storage()?.setItem(key, text);
  } catch {
    // A full or unavailable storage is not the user's problem.
  }
}

/** The stored JSON value of a key, or `fallback` when it is absent, null, unreadable or not JSON. */
export function readStored<T>(key: string, fallback: T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value = JSON.parse(text) as unknown;
    return value === null ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

export function writeStored(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text !== undefined) writeText(key, text);
}

/** A stored list of addresses (VIPs, correspondents); anything else reads as an empty list. */
export function readAddressList(key: string): string[] {
  const value = readStored<unknown>(key, []);
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

export function readMsClientId(): string {
  return readText(MS_CLIENT_ID_KEY) ?? "";
}

export function writeMsClientId(clientId: string): void {
  writeText(MS_CLIENT_ID_KEY, clientId);
}

export interface GoogleClient {
  id: string;
  secret: string;
}

export function readGoogleClient(): GoogleClient {
  const value = readStored<unknown>(GOOGLE_CLIENT_KEY, null);
  if (!isPlainObject(value)) return { id: "", secret: "" };
  return {
    id: typeof value.id === "string" ? value.id : "",
    secret: typeof value.secret === "string" ? value.secret : "",
  };
}

export function writeGoogleClient(client: GoogleClient): void {
  writeStored(GOOGLE_CLIENT_KEY, { id: client.id, secret: client.secret });
}

// --- the settings object ---

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function objectOrEmpty(value: unknown): Record<string, unknown> {
  return isPlainObject(value) ? value : {};
}

function cloneDefaults(): InterfaceSettings {
  return JSON.parse(JSON.stringify(DEFAULT_SETTINGS)) as InterfaceSettings;
}

/**
 * Lays a stored settings object over the defaults. Stored members replace the defaults whole, except
 * the notification settings, their sections and the contact sources, which merge member by member so
 * that a section or source added later gets its default.
 */
export function mergeSettings(stored: unknown): InterfaceSettings {
  const defaults = cloneDefaults();
  const saved = objectOrEmpty(stored);
  const savedNotifications = objectOrEmpty(saved.notifications);
  return {
    ...defaults,
    ...saved,
    notifications: {
      ...defaults.notifications,
      ...savedNotifications,
      sections: { ...defaults.notifications.sections, ...objectOrEmpty(savedNotifications.sections) },
    } as NotificationSetting,
    contactSources: { ...defaults.contactSources, ...objectOrEmpty(saved.contactSources) } as ContactSources,
  } as InterfaceSettings;
}

export function loadSettings(): InterfaceSettings {
  return mergeSettings(readStored<unknown>(SETTINGS_KEY, {}));
}

export function saveSettings(settings: InterfaceSettings): void {
  writeStored(SETTINGS_KEY, settings);
}

/** A change laid over the current settings: top-level members replace whole. */
export function changeSettings(current: InterfaceSettings, change: Partial<InterfaceSettings>): InterfaceSettings {
  return { ...current, ...change } as InterfaceSettings;
}

// --- value tables the settings screens offer ---

export interface FontFamily {
  id: string;
  label: string;
  stack: string;
}

// Stacks name fonts found on Linux desktops first; the well-known names stay so fontconfig can
// substitute its metric-compatible equivalents.
export const SYSTEM_FONT_STACK =
  'system-ui, Cantarell, "Noto Sans", Ubuntu, "DejaVu Sans", Roboto, "Segoe UI", sans-serif';

export const FONT_FAMILIES: readonly FontFamily[] = [
  { id: "system", label: "System", stack: SYSTEM_FONT_STACK },
  { id: "helvetica", label: "Helvetica", stack: '"Helvetica Neue", Helvetica, Arial, "Liberation Sans", "Nimbus Sans", sans-serif' },
  { id: "avenir", label: "Avenir", stack: '"Avenir Next", Avenir, "Nunito Sans", Cantarell, sans-serif' },
  { id: "verdana", label: "Verdana", stack: 'Verdana, Geneva, "DejaVu Sans", sans-serif' },
  { id: "georgia", label: "Georgia", stack: 'Georgia, "Gelasio", "DejaVu Serif", "Times New Roman", serif' },
  { id: "charter", label: "Charter", stack: 'Charter, "Bitstream Charter", "Charis SIL", Georgia, serif' },
  { id: "palatino", label: "Palatino", stack: 'Palatino, "Palatino Linotype", "TeX Gyre Pagella", "P052", "URW Palladio L", serif' },
  { id: "times", label: "Times", stack: '"Times New Roman", Times, "Liberation Serif", "Nimbus Roman", serif' },
  { id: "mono", label: "Monospace", stack: '"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", "Ubuntu Mono", monospace' },
];

export const FONT_SIZES: readonly number[] = [11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 24];

export interface PaletteColor {
  id: string;
  label: string;
  css: string;
}

export const QUOTE_PALETTE: readonly PaletteColor[] = [
  { id: "purple", label: "Purple", css: "#c84fe0" },
  { id: "teal", label: "Teal", css: "#3fb6ec" },
  { id: "green", label: "Green", css: "#4fc56a" },
  { id: "blue", label: "Blue", css: "#3b82f6" },
  { id: "red", label: "Red", css: "#ef4444" },
  { id: "orange", label: "Orange", css: "#f2930d" },
  { id: "yellow", label: "Yellow", css: "#d4a20a" },
  { id: "pink", label: "Pink", css: "#f0569a" },
  { id: "brown", label: "Brown", css: "#a07850" },
  { id: "gray", label: "Gray", css: "#8e8e93" },
];

// Sound names as the core's play_sound accepts them; the core maps them to the desktop's sound theme.
export const NOTIFICATION_SOUNDS: readonly string[] = [
  "Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero",
  "Morse", "Ping", "Pop", "Purr", "Sosumi", "Submarine", "Tink",
];

export const MARK_READ_DELAYS: readonly number[] = [0, 1, 2, 3, 5, 10, 30, -1];

export function markReadDelayLabel(seconds: number): string {
  if (seconds === 0) return "Immediately";
  if (seconds === -1) return "Never";
  return seconds === 1 ? `After ${seconds} second` : `After ${seconds} seconds`;
}

/** The CSS font stack of a font setting. */
export function fontStack(font: Partial<FontSetting> | null | undefined): string {
  if (font?.family === "custom") {
    const name = String(font.custom ?? "").replace(/["'\\;{}<>\r\n\u2028\u2029]/g, "").trim();
    return name ? `"${name}", ${SYSTEM_FONT_STACK}` : SYSTEM_FONT_STACK;
  }
  return FONT_FAMILIES.find((f) => f.id === font?.family)?.stack ?? SYSTEM_FONT_STACK;
}

export function fontStyle(font: Partial<FontSetting> | null | undefined): { fontFamily: string; fontSize?: string } {
  const size = font?.size;
  // A stored font object may lack its size; then the surrounding size applies.
  return typeof size === "number" && Number.isFinite(size) && size > 0
    ? { fontFamily: fontStack(font), fontSize: `${size}px` }
    : { fontFamily: fontStack(font) };
}

/** The CSS colours of the three quotation levels, or null when quotes are not coloured. */
export function quoteColorsCss(setting: Partial<QuoteColorSetting> | null | undefined): [string, string, string] | null {
  if (!setting?.enabled) return null;
  const levels = Array.isArray(setting.levels) ? setting.levels : [];
  const css = (index: number) =>
    (QUOTE_PALETTE.find((c) => c.id === levels[index]) ?? QUOTE_PALETTE[0]).css;
  return [css(0), css(1), css(2)];
}
