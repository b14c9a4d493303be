// The command client: one method per core command. Each builds its argument object with exactly the
// keys the core reads, in order, and returns the command's promise as it is (a rejection carries the
// core's error text).
import { invoke, opener } from "../bridge";
import type { Invocation } from "../bridge/commands.generated";
import type {
  AccountChanges,
  AccountConfig,
  AccountContactsInfo,
  AiProvider,
  AiSettings,
  AiTool,
  AppInfo,
  AttachmentData,
  BuiltinOAuthClients,
  CalendarInvite,
  Contact,
  ContactSourceChoice,
  FirstScreenCopy,
  FlagColor,
  Folder,
  MessageDetail,
  MessagePage,
  OutgoingMessage,
  PasswordAccountInput,
  ServiceTraits,
  SignatureSettings,
} from "./records";

type Id = string;

const call = <T>(...invocation: Invocation) => invoke<T>(...invocation);

export const api = {
  listAccounts: () => call<AccountConfig[]>("list_accounts"),
  addPasswordAccount: (input: PasswordAccountInput) => call<AccountConfig>("add_password_account", { input }),
  builtinOAuthClients: () => call<BuiltinOAuthClients>("builtin_oauth_clients"),
  addMicrosoftAccount: (clientId: string | null | undefined, tenant: string | null | undefined, name: string | null | undefined) =>
    call<AccountConfig>("add_microsoft_account", { clientId, tenant, name }),
  addGoogleAccount: (clientId: string | null | undefined, clientSecret: string | null | undefined, name: string | null | undefined) =>
    call<AccountConfig>("add_google_account", { clientId, clientSecret, name }),
  removeAccount: (accountId: Id) => call<null>("remove_account", { accountId }),
  updateAccount: (accountId: Id, changes: AccountChanges) => call<AccountConfig>("update_account", { accountId, changes }),
  reauthorizeAccount: (accountId: Id) => call<unknown>("reauthorize_account", { accountId }),
  findSendAddresses: (accountId: Id) => call<Contact[]>("find_send_addresses", { accountId }),

  openComposeWindow: (id: string) => call<null>("open_compose_window", { id }),
  focusComposeWindow: (id: string) => call<null>("focus_compose_window", { id }),
  openSettingsWindow: (tab: string | null | undefined) => call<null>("open_settings_window", { tab }),

  listFolders: (accountId: Id) => call<Folder[]>("list_folders", { accountId }),
  serviceTraits: (accountId: Id) => call<ServiceTraits>("service_traits", { accountId }),
  cachedFolders: (accountId: Id) => call<Folder[] | null>("cached_folders", { accountId }),
  cachedMessages: (accountId: Id, folderId: Id) => call<MessagePage | null>("cached_messages", { accountId, folderId }),
  listMessages: (accountId: Id, folderId: Id, offset: number, limit: number) =>
    call<MessagePage>("list_messages", { accountId, folderId, offset, limit }),
  firstPagePainted: () => call<null>("first_page_painted"),
  // null: nothing new to keep (the core waits for this answer when it quits).
  saveFirstScreen: (copy: FirstScreenCopy | null) => call<null>("save_first_screen", { copy }),
  searchMessages: (accountId: Id, folderId: Id, query: string) =>
    call<MessagePage>("search_messages", { accountId, folderId, query }),
  emptyFolder: (accountId: Id, folderId: Id) => call<null>("empty_folder", { accountId, folderId }),
  // The core tells a top-level folder by an explicit null parent.
  createFolder: (accountId: Id, name: string, parentId?: Id | null) =>
    call<Folder>("create_folder", { accountId, name, parentId: parentId ?? null }),

  getMessage: (accountId: Id, folderId: Id, messageId: Id) =>
    call<MessageDetail>("get_message", { accountId, folderId, messageId }),
  prefetchMessages: (accountId: Id, folderId: Id, messageIds: Id[]) =>
    call<MessageDetail[]>("prefetch_messages", { accountId, folderId, messageIds }),
  rawMessage: (accountId: Id, folderId: Id, messageId: Id) =>
    call<string>("raw_message", { accountId, folderId, messageId }),
  setRead: (accountId: Id, folderId: Id, messageIds: Id[], read: boolean) =>
    call<null>("set_read", { accountId, folderId, messageIds, read }),
  setFlag: (accountId: Id, folderId: Id, messageIds: Id[], color: FlagColor | null) =>
    call<null>("set_flag", { accountId, folderId, messageIds, color }),
  moveMessages: (accountId: Id, folderId: Id, messageIds: Id[], destFolderId: Id) =>
    call<null>("move_messages", { accountId, folderId, messageIds, destFolderId }),
  deleteMessages: (accountId: Id, folderId: Id, messageIds: Id[], trashFolderId: Id | null | undefined) =>
    call<null>("delete_messages", { accountId, folderId, messageIds, trashFolderId }),

  sendMessage: (accountId: Id, message: OutgoingMessage, sentFolderId: Id | null | undefined) =>
    call<null>("send_message", { accountId, message, sentFolderId }),
  saveDraft: (
    accountId: Id,
    message: OutgoingMessage,
    draftsFolderId: Id | null | undefined,
    replaceId: Id | null | undefined,
    trashFolderId: Id | null | undefined,
  ) => call<string>("save_draft", { accountId, message, draftsFolderId, replaceId, trashFolderId }),
  deleteDraft: (accountId: Id, draftsFolderId: Id | null | undefined, draftId: Id, trashFolderId: Id | null | undefined) =>
    call<null>("delete_draft", { accountId, draftsFolderId, draftId, trashFolderId }),

  saveAttachment: (accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<string>("save_attachment", { accountId, folderId, messageId, attachmentId }),
  openAttachment: (accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<null>("open_attachment", { accountId, folderId, messageId, attachmentId }),
  openFileData: (name: string, data: string) => call<null>("open_file_data", { name, data }),
  attachmentData: (accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<AttachmentData>("attachment_data", { accountId, folderId, messageId, attachmentId }),
  calendarInvite: (accountId: Id, folderId: Id, messageId: Id, attachmentId: Id) =>
    call<CalendarInvite | null>("calendar_invite", { accountId, folderId, messageId, attachmentId }),

  senderLogo: (domain: string) => call<string | null>("sender_logo", { domain }),
  fileIcon: (extension: string) => call<string | null>("file_icon", { extension }),
  playSound: (name: string) => call<null>("play_sound", { name }),

  appInfo: () => call<AppInfo>("app_info"),
  getSignatures: () => call<SignatureSettings>("get_signatures"),
  saveSignatures: (settings: SignatureSettings) => call<null>("save_signatures", { settings }),

  contactsStatus: () => call<string>("contacts_status"),
  requestContactsAccess: () => call<boolean>("request_contacts_access"),
  accountContacts: () => call<AccountContactsInfo[]>("account_contacts"),
  connectAccountContacts: (accountId: Id) => call<number>("connect_account_contacts", { accountId }),
  disconnectAccountContacts: (accountId: Id) => call<null>("disconnect_account_contacts", { accountId }),
  searchContacts: (query: string, limit: number, sources: ContactSourceChoice) =>
    call<Contact[]>("search_contacts", { query, limit, sources }),

  getAiSettings: () => call<AiSettings>("get_ai_settings"),
  saveAiSettings: (settings: AiSettings) => call<null>("save_ai_settings", { settings }),
  aiHasKey: (provider: AiProvider) => call<boolean>("ai_has_key", { provider }),
  setAiKey: (provider: AiProvider, key: string) => call<null>("set_ai_key", { provider, key }),
  deleteAiKey: (provider: AiProvider) => call<null>("delete_ai_key", { provider }),
  detectAiTools: () => call<AiTool[]>("detect_ai_tools"),
  listAiModels: (provider: AiProvider, baseUrl: string | null | undefined, apiKey: string | null | undefined) =>
    call<string[]>("list_ai_models", { provider, baseUrl, apiKey }),
  testAi: (settings: AiSettings | null | undefined) => call<string>("test_ai", { settings }),
  aiComplete: (prompt: string, system: string | null | undefined) => call<string>("ai_complete", { prompt, system }),

  openUrl: (url: string) => opener.openUrl(url),
};

/** Sent by the main window to keep the native menu's checks and enabled items current. */
export const updateMenuState = (state: unknown) => invoke<void>("update_menu_state", { state });

/** Sent by the compose and settings windows to bring the main window forward. */
export const focusMainWindow = () => invoke<void>("focus_main_window");
