// The command client: one method per core command. Each builds its argument object with exactly the
// keys the core reads, in order, and returns the command's promise as it is (a rejection carries the
// core's error text).
import { invoke, opener } from "../bridge";

type Id = string;

const call = <T>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, args);

export const api = {
  listAccounts: <T = unknown>() => call<T>("list_accounts"),
  addPasswordAccount: <T = unknown>(input: unknown) => call<T>("add_password_account", { input }),
  builtinOAuthClients: <T = unknown>() => call<T>("builtin_oauth_clients"),
  addMicrosoftAccount: <T = unknown>(clientId: string | null | undefined, tenant: string | null | undefined, name: string | null | undefined) =>
    call<T>("add_microsoft_account", { clientId, tenant, name }),
  addGoogleAccount: <T = unknown>(clientId: string | null | undefined, clientSecret: string | null | undefined, name: string | null | undefined) =>
    call<T>("add_google_account", { clientId, clientSecret, name }),
  removeAccount: <T = unknown>(accountId: Id) => call<T>("remove_account", { accountId }),
  updateAccount: <T = unknown>(accountId: Id, changes: unknown) => call<T>("update_account", { accountId, changes }),
  reauthorizeAccount: <T = unknown>(accountId: Id) => call<T>("reauthorize_account", { accountId }),
  findSendAddresses: <T = unknown>(accountId: Id) => call<T>("find_send_addresses", { accountId }),

  openComposeWindow: <T = unknown>(id: string) => call<T>("open_compose_window", { id }),
  focusComposeWindow: <T = unknown>(id: string) => call<T>("focus_compose_window", { id }),
  openSettingsWindow: <T = unknown>(tab: string | null | undefined) => call<T>("open_settings_window", { tab }),

  listFolders: <T = unknown>(accountId: Id) => call<T>("list_folders", { accountId }),
  cachedFolders: <T = unknown>(accountId: Id) => call<T>("cached_folders", { accountId }),
  cachedMessages: <T = unknown>(accountId: Id, folderId: Id) => call<T>("cached_messages", { accountId, folderId }),
  listMessages: <T = unknown>(accountId: Id, folderId: Id, offset: number, limit: number) =>
    call<T>("list_messages", { accountId, folderId, offset, limit }),
  searchMessages: <T = unknown>(accountId: Id, folderId: Id, query: string) =>
    call<T>("search_messages", { accountId, folderId, query }),
  emptyFolder: <T = unknown>(accountId: Id, folderId: Id) => call<T>("empty_folder", { accountId, folderId }),
  // The core tells a top-level folder by an explicit null parent.
  createFolder: <T = unknown>(accountId: Id, name: string, parentId?: Id | null) =>
    call<T>("create_folder", { accountId, name, parentId: parentId ?? null }),

  getMessage: <T = unknown>(accountId: Id, folderId: Id, messageId: Id) =>
    call<T>("get_message", { accountId, folderId, messageId }),
  prefetchMessages: <T = unknown>(accountId: Id, folderId: Id, messageIds: Id[]) =>
    call<T>("prefetch_messages", { accountId, folderId, messageIds }),
  rawMessage: <T = unknown>(accountId: Id, folderId: Id, messageId: Id) =>
    call<T>("raw_message", { accountId, folderId, messageId }),
  setRead: <T = unknown>(accountId: Id, folderId: Id, messageIds: Id[], read: boolean) =>
    call<T>("set_read", { accountId, folderId, messageIds, read }),
  setFlag: <T = unknown>(accountId: Id, folderId: Id, messageIds: Id[], color: string | null) =>
    call<T>("set_flag", { accountId, folderId, messageIds, color }),
  moveMessages: <T = unknown>(accountId: Id, folderId: Id, messageIds: Id[], destFolderId: Id) =>
    call<T>("move_messages", { accountId, folderId, messageIds, destFolderId }),
  deleteMessages: <T = unknown>(accountId: Id, folderId: Id, messageIds: Id[], trashFolderId: Id | null | undefined) =>
    call<T>("delete_messages", { accountId, folderId, messageIds, trashFolderId }),

  sendMessage: <T = unknown>(accountId: Id, message: unknown, sentFolderId: Id | null | undefined) =>
    call<T>("send_message", { accountId, message, sentFolderId }),
  saveDraft: <T = unknown>(
    accountId: Id,
    message: unknown,
    draftsFolderId: Id | null | undefined,
    replaceId: Id | null | undefined,
    trashFolderId: Id | null | undefined,
  ) => call<T>("save_draft", { accountId, message, draftsFolderId, replaceId, trashFolderId }),
  deleteDraft: <T = unknown>(accountId: Id, draftsFolderId: Id | null | undefined, draftId: Id, trashFolderId: Id | null | undefined) =>
    call<T>("delete_draft", { accountId, draftsFolderId, draftId, trashFolderId }),

  saveAttachment: <T = unknown>(accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<T>("save_attachment", { accountId, folderId, messageId, attachmentId }),
  openAttachment: <T = unknown>(accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<T>("open_attachment", { accountId, folderId, messageId, attachmentId }),
  openFileData: <T = unknown>(name: string, data: string) => call<T>("open_file_data", { name, data }),
  attachmentData: <T = unknown>(accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<T>("attachment_data", { accountId, folderId, messageId, attachmentId }),
  calendarInvite: <T = unknown>(accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<T>("calendar_invite", { accountId, folderId, messageId, attachmentId }),

  senderLogo: <T = unknown>(domain: string) => call<T>("sender_logo", { domain }),
  fileIcon: <T = unknown>(extension: string) => call<T>("file_icon", { extension }),
  playSound: <T = unknown>(name: string) => call<T>("play_sound", { name }),

  appInfo: <T = unknown>() => call<T>("app_info"),
  getSignatures: <T = unknown>() => call<T>("get_signatures"),
  saveSignatures: <T = unknown>(settings: unknown) => call<T>("save_signatures", { settings }),

  contactsStatus: <T = unknown>() => call<T>("contacts_status"),
  requestContactsAccess: <T = unknown>() => call<T>("request_contacts_access"),
  accountContacts: <T = unknown>() => call<T>("account_contacts"),
  connectAccountContacts: <T = unknown>(accountId: Id) => call<T>("connect_account_contacts", { accountId }),
  disconnectAccountContacts: <T = unknown>(accountId: Id) => call<T>("disconnect_account_contacts", { accountId }),
  searchContacts: <T = unknown>(query: string, limit: number, sources: unknown) =>
    call<T>("search_contacts", { query, limit, sources }),

  getAiSettings: <T = unknown>() => call<T>("get_ai_settings"),
  saveAiSettings: <T = unknown>(settings: unknown) => call<T>("save_ai_settings", { settings }),
  aiHasKey: <T = unknown>(provider: string) => call<T>("ai_has_key", { provider }),
  setAiKey: <T = unknown>(provider: string, key: string) => call<T>("set_ai_key", { provider, key }),
  deleteAiKey: <T = unknown>(provider: string) => call<T>("delete_ai_key", { provider }),
  detectAiTools: <T = unknown>() => call<T>("detect_ai_tools"),
  listAiModels: <T = unknown>(provider: string, baseUrl: string | null | undefined, apiKey: string | null | undefined) =>
    call<T>("list_ai_models", { provider, baseUrl, apiKey }),
  testAi: <T = unknown>(settings: unknown) => call<T>("test_ai", { settings }),
  aiComplete: <T = unknown>(prompt: string, system: string | null | undefined) => call<T>("ai_complete", { prompt, system }),

  openUrl: (url: string) => opener.openUrl(url),
};

/** Sent by the main window to keep the native menu's checks and enabled items current. */
export const updateMenuState = (state: unknown) => invoke<void>("update_menu_state", { state });

/** Sent by the compose and settings windows to bring the main window forward. */
export const focusMainWindow = () => invoke<void>("focus_main_window");
