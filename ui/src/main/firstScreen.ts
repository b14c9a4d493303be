// What the main window draws before any command is answered. The core hands the page, in the
// script it injects before the page's own scripts, what it already holds at start: the account
// list, the signature settings, each account's cached folder list, the cached first pages of
// its inbox and Sent folder, and the logos it keeps of those pages' senders. The first render then
// shows the real screen; the answers of list_accounts, list_folders and list_messages replace it
// as they arrive.
import type { AccountConfig, Folder, MessagePage, SignatureSettings } from "../shell/records";
import { defaultView, listKey, toShown, validView, type ShownPage, type View } from "./pages";

export interface FirstScreen {
  signatures: SignatureSettings | null;
  accounts: AccountConfig[];
  folders: Record<string, Folder[]>;
  /** account id → folder id → cached first page */
  pages: Record<string, Record<string, MessagePage>>;
  /** sender domain → logo (a data:image/ URL) */
  logos: Record<string, string>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function isPage(v: unknown): v is MessagePage {
  return isObject(v) && Array.isArray(v.messages) && typeof v.total === "number" && typeof v.hasMore === "boolean";
}

/** The injected data, or null when there is none or it does not have the expected shape. */
export function readFirstScreen(raw: unknown): FirstScreen | null {
  if (!isObject(raw) || !Array.isArray(raw.accounts)) return null;
  const accounts = raw.accounts.filter((a): a is AccountConfig => isObject(a) && typeof a.id === "string");
  const folders: Record<string, Folder[]> = {};
  const pages: Record<string, Record<string, MessagePage>> = {};
  const rawFolders = isObject(raw.folders) ? raw.folders : {};
  const rawPages = isObject(raw.pages) ? raw.pages : {};
  for (const account of accounts) {
    const list = rawFolders[account.id];
    if (Array.isArray(list)) folders[account.id] = list.filter((f): f is Folder => isObject(f) && typeof f.id === "string");
    const byFolder = rawPages[account.id];
    if (!isObject(byFolder)) continue;
    for (const [folderId, page] of Object.entries(byFolder)) {
      if (isPage(page)) (pages[account.id] ??= {})[folderId] = page;
    }
  }
  const signatures = isObject(raw.signatures) ? (raw.signatures as unknown as SignatureSettings) : null;
  const logos: Record<string, string> = {};
  for (const [domain, url] of Object.entries(isObject(raw.logos) ? raw.logos : {}))
    if (typeof url === "string" && url.startsWith("data:image/")) logos[domain] = url;
  return { signatures, accounts, folders, pages, logos };
}

export interface StartState {
  accounts: AccountConfig[];
  selectedId: string | null;
  folders: Record<string, Folder[]>;
  current: { accountId: string; view: View } | null;
  /** the last views with this run's choice for the selected account (kept in memory only) */
  lastViews: Record<string, View>;
  pages: Map<string, ShownPage>;
  signatures: SignatureSettings | null;
  /** no account at all: the settings sheet is the first screen */
  noAccounts: boolean;
}

/** The account the window starts on: the stored last account if it is listed, else the first. */
export function startAccount(first: FirstScreen | null, storedAccount: unknown): string | null {
  if (!first || first.accounts.length === 0) return null;
  return typeof storedAccount === "string" && first.accounts.some((a) => a.id === storedAccount)
    ? storedAccount
    : first.accounts[0].id;
}

/**
 * The window's starting state from the injected data, chosen by the rules the answers follow later:
 * the stored last account if it is listed, else the first; the remembered view if it is still
 * valid, else the default one.
 */
export function startState(first: FirstScreen | null, storedAccount: unknown, lastViews: Record<string, View>): StartState {
  const state: StartState = {
    accounts: [],
    selectedId: null,
    folders: {},
    current: null,
    lastViews,
    pages: new Map(),
    signatures: null,
    noAccounts: false,
  };
  if (!first) return state;
  state.accounts = first.accounts;
  state.signatures = first.signatures;
  state.folders = first.folders;
  if (first.accounts.length === 0) {
    state.noAccounts = true;
    return state;
  }
  const selected = startAccount(first, storedAccount)!;
  state.selectedId = selected;
  for (const [accountId, byFolder] of Object.entries(first.pages)) {
    for (const [folderId, page] of Object.entries(byFolder)) {
      const key = listKey(accountId, folderId);
      state.pages.set(key, toShown(key, page));
    }
  }
  const folders = first.folders[selected];
  if (folders) {
    const view = validView(lastViews[selected], folders) ?? defaultView(folders);
    if (view) {
      state.current = { accountId: selected, view };
      state.lastViews = { ...lastViews, [selected]: view };
    }
  }
  return state;
}
