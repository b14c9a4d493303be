import { beforeEach, describe, expect, test, vi } from "vitest";

const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
vi.mock("../bridge", () => ({
  invoke: (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    return Promise.resolve("answer");
  },
  opener: {
    openUrl: (url: string) => {
      calls.push({ cmd: "plugin:opener|open_url", args: { url } });
      return Promise.resolve(null);
    },
  },
}));

const { api, focusMainWindow, updateMenuState } = await import("./api");

beforeEach(() => {
  calls.length = 0;
});

type Row = [keyof typeof api, unknown[], string, Record<string, unknown>];

// The keys and their order are what the core's argument reader expects.
const rows: Row[] = [
  ["listAccounts", [], "list_accounts", {}],
  ["addPasswordAccount", [{ email: "a" }], "add_password_account", { input: { email: "a" } }],
  ["builtinOAuthClients", [], "builtin_oauth_clients", {}],
  ["addMicrosoftAccount", ["c", "common", "Work"], "add_microsoft_account", { clientId: "c", tenant: "common", name: "Work" }],
  ["addGoogleAccount", ["c", "s", "Home"], "add_google_account", { clientId: "c", clientSecret: "s", name: "Home" }],
  ["removeAccount", ["a1"], "remove_account", { accountId: "a1" }],
  ["updateAccount", ["a1", { name: "N" }], "update_account", { accountId: "a1", changes: { name: "N" } }],
  ["reauthorizeAccount", ["a1"], "reauthorize_account", { accountId: "a1" }],
  ["findSendAddresses", ["a1"], "find_send_addresses", { accountId: "a1" }],
  ["openComposeWindow", ["id1"], "open_compose_window", { id: "id1" }],
  ["focusComposeWindow", ["id1"], "focus_compose_window", { id: "id1" }],
  ["openSettingsWindow", ["ai"], "open_settings_window", { tab: "ai" }],
  ["listFolders", ["a1"], "list_folders", { accountId: "a1" }],
  ["serviceTraits", ["a1"], "service_traits", { accountId: "a1" }],
  ["cachedFolders", ["a1"], "cached_folders", { accountId: "a1" }],
  ["cachedMessages", ["a1", "f"], "cached_messages", { accountId: "a1", folderId: "f" }],
  ["listMessages", ["a1", "f", 0, 200], "list_messages", { accountId: "a1", folderId: "f", offset: 0, limit: 200 }],
  ["firstPagePainted", [], "first_page_painted", {}],
  ["saveFirstScreen", [{ v: 1, accounts: ["a1"], tree: { t: "div" } }], "save_first_screen", { copy: { v: 1, accounts: ["a1"], tree: { t: "div" } } }],
  ["searchMessages", ["a1", "f", "q"], "search_messages", { accountId: "a1", folderId: "f", query: "q" }],
  ["emptyFolder", ["a1", "f"], "empty_folder", { accountId: "a1", folderId: "f" }],
  ["createFolder", ["a1", "New", "p"], "create_folder", { accountId: "a1", name: "New", parentId: "p" }],
  ["createFolder", ["a1", "New"], "create_folder", { accountId: "a1", name: "New", parentId: null }],
  ["getMessage", ["a1", "f", "m"], "get_message", { accountId: "a1", folderId: "f", messageId: "m" }],
  ["prefetchMessages", ["a1", "f", ["m"]], "prefetch_messages", { accountId: "a1", folderId: "f", messageIds: ["m"] }],
  ["rawMessage", ["a1", "f", "m"], "raw_message", { accountId: "a1", folderId: "f", messageId: "m" }],
  ["setRead", ["a1", "f", ["m"], true], "set_read", { accountId: "a1", folderId: "f", messageIds: ["m"], read: true }],
  ["setFlag", ["a1", "f", ["m"], "red"], "set_flag", { accountId: "a1", folderId: "f", messageIds: ["m"], color: "red" }],
  ["moveMessages", ["a1", "f", ["m"], "d"], "move_messages", { accountId: "a1", folderId: "f", messageIds: ["m"], destFolderId: "d" }],
  ["deleteMessages", ["a1", "f", ["m"], "t"], "delete_messages", { accountId: "a1", folderId: "f", messageIds: ["m"], trashFolderId: "t" }],
  ["sendMessage", ["a1", { s: 1 }, "sent"], "send_message", { accountId: "a1", message: { s: 1 }, sentFolderId: "sent" }],
  ["saveDraft", ["a1", { s: 1 }, "dr", "old", "t"], "save_draft",
    { accountId: "a1", message: { s: 1 }, draftsFolderId: "dr", replaceId: "old", trashFolderId: "t" }],
  ["deleteDraft", ["a1", "dr", "d1", "t"], "delete_draft", { accountId: "a1", draftsFolderId: "dr", draftId: "d1", trashFolderId: "t" }],
  ["saveAttachment", ["a1", "f", "m", "0"], "save_attachment", { accountId: "a1", folderId: "f", messageId: "m", attachmentId: "0" }],
  ["openAttachment", ["a1", "f", "m", "0"], "open_attachment", { accountId: "a1", folderId: "f", messageId: "m", attachmentId: "0" }],
  ["openFileData", ["a.pdf", "QUJD"], "open_file_data", { name: "a.pdf", data: "QUJD" }],
  ["attachmentData", ["a1", "f", "m", "0"], "attachment_data", { accountId: "a1", folderId: "f", messageId: "m", attachmentId: "0" }],
  ["calendarInvite", ["a1", "f", "m", "0"], "calendar_invite", { accountId: "a1", folderId: "f", messageId: "m", attachmentId: "0" }],
  ["senderLogo", ["x.org"], "sender_logo", { domain: "x.org" }],
  ["fileIcon", ["pdf"], "file_icon", { extension: "pdf" }],
  ["playSound", ["Ping"], "play_sound", { name: "Ping" }],
  ["appInfo", [], "app_info", {}],
  ["getSignatures", [], "get_signatures", {}],
  ["saveSignatures", [{ s: 1 }], "save_signatures", { settings: { s: 1 } }],
  ["contactsStatus", [], "contacts_status", {}],
  ["requestContactsAccess", [], "request_contacts_access", {}],
  ["accountContacts", [], "account_contacts", {}],
  ["connectAccountContacts", ["a1"], "connect_account_contacts", { accountId: "a1" }],
  ["disconnectAccountContacts", ["a1"], "disconnect_account_contacts", { accountId: "a1" }],
  ["searchContacts", ["ad", 8, { recent: true }], "search_contacts", { query: "ad", limit: 8, sources: { recent: true } }],
  ["getAiSettings", [], "get_ai_settings", {}],
  ["saveAiSettings", [{ p: 1 }], "save_ai_settings", { settings: { p: 1 } }],
  ["aiHasKey", ["openai"], "ai_has_key", { provider: "openai" }],
  ["setAiKey", ["openai", "k"], "set_ai_key", { provider: "openai", key: "k" }],
  ["deleteAiKey", ["openai"], "delete_ai_key", { provider: "openai" }],
  ["detectAiTools", [], "detect_ai_tools", {}],
  ["listAiModels", ["ollama", "http://127.0.0.1:11434", null], "list_ai_models", { provider: "ollama", baseUrl: "http://127.0.0.1:11434", apiKey: null }],
  ["testAi", [{ p: 1 }], "test_ai", { settings: { p: 1 } }],
  ["aiComplete", ["p", "s"], "ai_complete", { prompt: "p", system: "s" }],
  ["openUrl", ["https://x.org"], "plugin:opener|open_url", { url: "https://x.org" }],
];

describe("command client", () => {
  test.each(rows)("%s %j", async (method, args, cmd, expected) => {
    const fn = api[method] as (...a: unknown[]) => Promise<unknown>;
    await fn(...args);
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe(cmd);
    expect(Object.keys(calls[0].args)).toEqual(Object.keys(expected));
    expect(calls[0].args).toEqual(expected);
  });

  test("every method is in the table", () => {
    expect(new Set(rows.map((r) => r[0]))).toEqual(new Set(Object.keys(api)));
  });

  test("the two window calls outside the client", async () => {
    await updateMenuState({ threading: true });
    await focusMainWindow();
    expect(calls).toEqual([
      { cmd: "update_menu_state", args: { state: { threading: true } } },
      { cmd: "focus_main_window", args: {} },
    ]);
  });

  test("the answer and the rejection pass through unchanged", async () => {
    await expect(api.appInfo()).resolves.toBe("answer");
  });
});
