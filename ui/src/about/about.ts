// What the About dialog lists: the release notes and the open-source components Larkpost is built
// with.

// One text of feature notes, split at every full stop into the list's items.
export const WHATS_NEW_TEXT = [
  "Settings opens on its tabs again, instead of on Add iCloud Mail",
  "Drafts save to your Drafts folder as you write, and you can open one to keep editing",
  "Settings opens in a window of its own you can move anywhere",
  "Import a signature from an HTML file in Settings → Signatures",
  "Smart Inbox sections are tabs above the list, scrolling sideways when they don't all fit",
  "New Folder: create folders on the server from the sidebar, or from Move to and file the message there in one step",
  "Calendar invitations show the event's title, time and place; click one to add it to your calendar",
  "Cancelled events are marked as cancelled, and Google invitations appear once instead of twice",
  "Sign In Again for Google and Microsoft accounts whose sign-in expired, without removing the account",
  "Empty Trash and Empty Junk (or Spam) buttons permanently delete everything in those folders",
  "New messages, replies and forwards open in their own window you can move anywhere",
  "Delete All on the Smart Inbox Notifications and Newsletters cards",
  "To, Cc and Bcc also suggest people from your mail in the past year",
  "Fewer \"broken pipe\" errors: Larkpost reconnects on its own when a mail server drops the connection",
  "VIP appears once in the sidebar when the Smart Inbox is on",
  "Software updates: get notified, check any time, and install with one click",
  "A button to clear the search",
  "Add senders to VIP from the message list and the reader",
  "Windows installers for x64 and ARM64",
  "Paste and Match Style in the Edit menu and the editor",
  "Pin, archive, delete and reply from the selected message in the list",
  "Send from more than one address",
  "Search the source in Show Raw Message",
  "Choose which new mail notifies you, and hear the sound when you pick it",
  "Smart Inbox: VIP, Personal, Notifications and Newsletters, foldable and listed in the sidebar",
  "Messages likely to be opened next load ahead of time",
  "Contacts from Gmail, Microsoft and your address book suggested in To, Cc and Bcc",
  "Attachments, plain text, raw source, and a formatting bar in compose",
  "Mark as read delay and reading pane settings",
  "Dark mode for simple HTML mail, in the reader and compose",
  "AI summaries, and AI drafts for new messages, replies and forwards",
  "Filter the list by unread, flagged and pinned, in any combination",
  "Pin messages to the top of the list",
  "Brand logos (BIMI) for verified senders",
  "Conversation threading (optional), including your replies from Sent",
  "Signatures: a shared library with a default per account and a picker in compose",
  "Color quoted text by level, like Apple Mail",
  "Reading and writing fonts",
  "Push mail: IMAP IDLE for iCloud, Gmail and IMAP; quick checks for Outlook",
  "Unread badges per account, a launcher badge and new-mail notifications",
  "Native menu bar, Ctrl+= / Ctrl+- zoom, and resizable panels",
  "Right-click menu with colored flags, archive and move",
  "Multi-select with Shift-click and Ctrl-click",
  "Instant mailbox switching with incremental sync",
  "Sign in with Google and Microsoft built in",
].join(". ") + ".";

/** The items of a text of notes: split at every full stop, each trimmed, empty pieces dropped. */
export function splitNotes(text: string): string[] {
  return text
    .split(".")
    .map((item) => item.trim())
    .filter((item) => item !== "");
}

export interface Component {
  name: string;
  owner: string;
  license: string;
}

// What the program is built with and ships: the native libraries it links and the interface's
// packages. Build-only tools (compilers, Vite, TypeScript, test frameworks) are not part of it.
export const COMPONENTS: readonly Component[] = [
  { name: "GTK", owner: "The GTK Team", license: "LGPL-2.1-or-later" },
  { name: "GLib", owner: "The GLib Team", license: "LGPL-2.1-or-later" },
  { name: "WebKitGTK", owner: "Apple Inc., Igalia S.L. and the WebKit contributors", license: "LGPL-2.1 and BSD-2-Clause" },
  { name: "GMime", owner: "Jeffrey Stedfast", license: "LGPL-2.1-or-later" },
  { name: "libcurl", owner: "Daniel Stenberg and many contributors", license: "curl license (MIT-style)" },
  { name: "OpenSSL", owner: "The OpenSSL Project Authors", license: "Apache-2.0" },
  { name: "Boost (Asio)", owner: "Christopher M. Kohlhoff and the Boost authors", license: "BSL-1.0" },
  { name: "libxml2", owner: "Daniel Veillard and the libxml2 contributors", license: "MIT" },
  { name: "JSON for Modern C++", owner: "Niels Lohmann", license: "MIT" },
  { name: "libsecret", owner: "The GNOME Project", license: "LGPL-2.1-or-later" },
  { name: "libnotify", owner: "Christian Hammond, William Jon McCann and contributors", license: "LGPL-2.1-or-later" },
  { name: "libcanberra", owner: "Lennart Poettering", license: "LGPL-2.1-or-later" },
  { name: "libpsl", owner: "Tim Rühsen", license: "MIT" },
  { name: "libidn2", owner: "Simon Josefsson and Tim Rühsen", license: "LGPL-3.0-or-later or GPL-2.0-or-later" },
  { name: "Evolution Data Server", owner: "The Evolution Data Server authors", license: "LGPL-2.1-or-later" },
  { name: "libarchive", owner: "Tim Kientzle and the libarchive contributors", license: "BSD-2-Clause" },
  { name: "React", owner: "Meta Platforms, Inc. and affiliates", license: "MIT" },
  { name: "DOMPurify", owner: "Cure53 and other contributors", license: "Apache-2.0 or MPL-2.0" },
];

export const TRADEMARK_NOTE =
  "All product names, logos and brands mentioned in Larkpost are the property of their respective owners; their use does not imply endorsement.";
