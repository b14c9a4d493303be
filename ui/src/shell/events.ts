// Names of the events the windows exchange with each other and receive from the core.

export const MAIN_LABEL = "main";
export const SETTINGS_LABEL = "settings";
export const composeLabel = (composeId: string) => `compose-${composeId}`;

/** Events from the core. */
export const CORE_EVENTS = {
  mailChanged: "mail-changed",
  menu: "menu",
  composeMenu: "compose-menu",
  composeClosed: "compose-closed",
  composeMailto: "compose-mailto",
  settingsTab: "settings-tab",
} as const;

export const SETTINGS_EVENTS = {
  settings: "settings-changed",
  signatures: "settings-signatures",
  accountAdded: "settings-account-added",
  accountUpdated: "settings-account-updated",
  accountRemoved: "settings-account-removed",
  vips: "settings-vips",
  checkUpdates: "settings-check-updates",
  /** The main window's update state, to the settings window whose "Check Now" asked for a check. */
  updateState: "settings-update-state",
  tab: "settings-tab",
} as const;

export const COMPOSE_EVENTS = {
  ready: "compose-ready",
  init: "compose-init",
  sent: "compose-sent",
  draft: "compose-draft",
  openAiSettings: "compose-open-ai-settings",
  closed: "compose-closed",
  menu: "compose-menu",
  /** From the main window: the accounts changed (one added, edited or removed). */
  accounts: "compose-accounts",
} as const;

export interface ComposeSentPayload {
  accountId: string;
  recipients: string[];
  /** Why the message went without the copy in Sent it was meant to leave; absent when no copy was missed. */
  noSentCopy?: string | null;
}

export interface ComposeDraftPayload {
  accountId: string;
  composeId: string;
  draftId: string | null;
  replaced: string | null;
}
