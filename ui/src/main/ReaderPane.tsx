// The right-hand pane of the main window: a greeting, a multiple-selection card, one message or a
// whole conversation, with the toolbar the main window hands it above.
import { Fragment, lazy, memo, Suspense, useEffect, useState, type ComponentProps, type KeyboardEvent, type ReactNode } from "react";
import { api } from "../shell/api";
import type { AttachmentInfo, CalendarInvite, EmailAddress, MessageDetail, MessageSummary } from "../shell/records";
import { quoteName } from "../shell/addresses";
import { chordKeys, chordsOf, hintOf } from "../shell/keys";
import { addressLabel, formatCount, formatLongDate, formatSize, splitExtension } from "../shell/text";
import { formatEventTime, iconExtension } from "../reader/details";
import type { FrameLook } from "../reader/MessageFrame";
import { SenderAvatar } from "./SenderAvatar";
import { useProgressive } from "./useProgressive";
import { isInvitation } from "./threads";
import { CalendarIcon, ComposeIcon, FileIcon as GenericFileIcon, StarFilledIcon, StarIcon } from "./icons";

// The mail frame and its sanitiser load with the first message shown, not with the window.
const LazyFrame = lazy(() => import("../reader/MessageFrame").then((m) => ({ default: m.MessageFrame })));
function MessageFrame(props: ComponentProps<typeof LazyFrame>) {
  return (
    <Suspense fallback={null}>
      <LazyFrame {...props} />
    </Suspense>
  );
}

export interface EmptyInfo {
  accountName: string | null;
  viewName: string | null;
  unread: number;
  total: number;
}

export interface ReaderPaneProps {
  message: MessageDetail | null;
  /** How the window names a message (account, folder and id): ids repeat across folders. */
  keyOf: (m: MessageSummary) => string;
  loading: boolean;
  /** Why the message chosen could not be loaded; the pane says so with a way to try again. */
  error?: string | null;
  onRetry?: () => void;
  selectionCount: number;
  toolbar?: ReactNode;
  conversation?: MessageSummary[] | null;
  sentFolderId?: string | null;
  vips?: ReadonlySet<string>;
  showLogos?: boolean;
  look?: FrameLook;
  /** The reader's background is white for this message or conversation although the theme is dark. */
  white?: boolean;
  empty?: EmptyInfo;
  summary?: ReactNode;
  onToggleVip?: (address: string) => void;
  onNewMessage?: () => void;
  onLink?: (href: string) => void;
  loadMessage?: (summary: MessageSummary) => Promise<MessageDetail>;
  onOpenAttachment?: (message: MessageDetail, attachment: AttachmentInfo) => void;
  onSaveAttachment?: (message: MessageDetail, attachment: AttachmentInfo) => void;
  inviteFor?: (message: MessageDetail, attachment: AttachmentInfo) => Promise<CalendarInvite | null>;
}

const DEFAULT_LOOK: FrameLook = { fontStack: "system-ui, sans-serif", fontSize: 15, quoteColors: null, dark: false };

export function greeting(hour: number): string {
  if (hour < 5) return "Working late";
  if (hour < 12) return "Good morning";
  if (hour < 17) return "Good afternoon";
  return "Good evening";
}

export function emptyStatus(info: EmptyInfo): string {
  if (!info.viewName) return "Choose a mailbox to get started.";
  if (info.unread > 0)
    return `${formatCount(info.unread)} unread ${info.unread === 1 ? "message" : "messages"} in ${info.viewName}.`;
  if (info.total > 0) return `You're all caught up in ${info.viewName}.`;
  return `${info.viewName} is empty.`;
}

export function ReaderPane(props: ReaderPaneProps) {
  const { message, loading, selectionCount, toolbar } = props;
  let content: ReactNode;
  if (selectionCount > 1) content = <MultiSelectionPane count={selectionCount} />;
  else if (!message)
    content = loading ? (
      <div className="reader-empty">Loading…</div>
    ) : props.error ? (
      <LoadFailed error={props.error} onRetry={props.onRetry} />
    ) : (
      <EmptyReader {...props} />
    );
  else if (props.conversation && props.conversation.length > 1) content = <ConversationView {...props} message={message} conversation={props.conversation} />;
  else content = <SingleMessage {...props} message={message} />;
  return (
    <main className="reader" aria-label="Reader" data-message-id={message?.id ?? undefined} aria-busy={loading}>
      {toolbar}
      {content}
    </main>
  );
}

/** What the user can do about a message that did not load, by what went wrong. */
export function loadFailureHint(error: string): string {
  if (/^Network error|^IMAP error: (?:.*(?:connection|closed|timed out|eof))|^HTTP error/i.test(error))
    return "Check your connection, then try again.";
  if (error === "Message not found") return "It may have been moved or deleted on the server. Refresh the list, or try again.";
  return "Try again, or open it later.";
}

function LoadFailed({ error, onRetry }: { error: string; onRetry?: () => void }) {
  return (
    <div className="empty-state load-failed" role="alert">
      <h2>Couldn’t open this message</h2>
      <p className="error selectable">{error}</p>
      <p className="empty-status">{loadFailureHint(error)}</p>
      <button type="button" className="btn" onClick={onRetry}>
        Try Again
      </button>
    </div>
  );
}

function MultiSelectionPane({ count }: { count: number }) {
  const stacked = Math.min(3, count);
  return (
    <div className="empty-state multi-selection">
      <div className="empty-art envelopes" aria-hidden="true">
        {Array.from({ length: stacked }, (_, i) => (
          <span key={i} className="envelope" style={{ transform: `translate(${i * 6}px, ${-i * 6}px)` }} />
        ))}
        <span className="count-badge">{count > 99 ? "99+" : String(count)}</span>
      </div>
      <h2>{`${formatCount(count)} Messages Selected`}</h2>
      <p>Archive, move, delete, flag or mark them read with the toolbar above.</p>
      <div className="key-hints">
        <KeyHint keys={[hintOf("main", "archive")]} word="Archive" />
        <KeyHint keys={[hintOf("main", "delete")]} word="Delete" />
        <KeyHint keys={[hintOf("main", "deselect")]} word="Deselect" />
      </div>
    </div>
  );
}

function KeyHint({ keys, word }: { keys: string[]; word: string }) {
  return (
    <div className="key-hint">
      {keys.map((k) => (
        <kbd key={k}>{k}</kbd>
      ))}
      <span>{word}</span>
    </div>
  );
}

function EmptyReader({ empty, onNewMessage }: ReaderPaneProps) {
  const info = empty ?? { accountName: null, viewName: null, unread: 0, total: 0 };
  const first = (info.accountName ?? "").trim().split(/\s+/)[0];
  const title = first ? `${greeting(new Date().getHours())}, ${first}` : greeting(new Date().getHours());
  return (
    <div className="empty-state">
      <svg className="empty-art" viewBox="0 0 120 90" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="2">
        <rect x="20" y="40" width="80" height="44" rx="6" />
        <path d="M20 44l40 26 40-26" />
        <rect className="glide" x="38" y="12" width="44" height="34" rx="3" />
        <path d="M96 10l14-6-6 14-3-5z" />
        <path className="spark" d="M12 20l2 4 4 2-4 2-2 4-2-4-4-2 4-2z" />
        <path className="spark" d="M108 40l1.5 3 3 1.5-3 1.5-1.5 3-1.5-3-3-1.5 3-1.5z" />
      </svg>
      <h2>{title}</h2>
      <p className="empty-status">{emptyStatus(info)}</p>
      <button type="button" className="btn" onClick={onNewMessage}>
        <ComposeIcon /> New Message
      </button>
      <div className="key-hints">
        <KeyHint keys={[hintOf("main", "previous"), hintOf("main", "next")]} word="Browse" />
        <KeyHint keys={[hintOf("main", "reply")]} word="Reply" />
        <KeyHint keys={[hintOf("main", "archive")]} word="Archive" />
        <KeyHint keys={chordKeys(chordsOf("main", "new-message")[0])} word="New" />
      </div>
    </div>
  );
}

function VipToggle({ address, vips, onToggle, inline = false }: { address: EmailAddress; vips?: ReadonlySet<string>; onToggle?: (a: string) => void; inline?: boolean }) {
  const on = !!vips?.has(address.email.toLowerCase());
  const label = on ? "Remove Sender from VIP" : "Add Sender to VIP";
  const act = (e: { stopPropagation(): void; preventDefault(): void }) => {
    e.stopPropagation();
    e.preventDefault();
    onToggle?.(address.email);
  };
  if (inline) {
    return (
      <span
        role="button"
        tabIndex={0}
        className={`vip-toggle${on ? " on" : ""}`}
        title={label}
        aria-label={label}
        aria-pressed={on}
        onClick={act}
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === "Enter" || e.key === " ") act(e);
        }}
      >
        {on ? <StarFilledIcon /> : <StarIcon />}
      </span>
    );
  }
  return (
    <button type="button" className={`vip-toggle${on ? " on" : ""}`} title={label} aria-label={label} aria-pressed={on} onClick={act}>
      {on ? <StarFilledIcon /> : <StarIcon />}
    </button>
  );
}

// Long lists (a message to 10,000 people, with 5,000 attachments) show their first few and a
// "and N more" that shows the rest, so the body stays in sight and the reader opens at once.
export const FEW_ADDRESSES = 5;
export const FEW_ATTACHMENTS = 6;

// Shown whole, they are drawn a slice at a time as the reader scrolls towards their end.
const ADDRESS_SLICE = 250;
const ATTACHMENT_SLICE = 120;

/** How many of a list to show before "and N more": all of it, unless at least two would be left out. */
export const fewOf = (length: number, few: number) => (length > few + 1 ? few : length);

function More({ count, onMore, inline = false }: { count: number; onMore: () => void; inline?: boolean }) {
  const label = `and ${formatCount(count)} more`;
  const act = (e: { stopPropagation(): void; preventDefault(): void }) => {
    e.stopPropagation();
    e.preventDefault();
    onMore();
  };
  // Inside a button (a conversation item's head) it cannot be a button itself.
  if (inline) {
    return (
      <span role="button" tabIndex={0} className="btn link more" onClick={act}
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === "Enter" || e.key === " ") act(e);
        }}>
        {label}
      </span>
    );
  }
  return (
    <button type="button" className="btn link more" onClick={act}>
      {label}
    </button>
  );
}

// A name or an address from a message is drawn in its own direction, isolated: a right-to-left
// override in one name turns that name only, not the addresses, brackets and commas after it.
function AddressText({ address, full }: { address: EmailAddress; full: boolean }) {
  if (!full) return <bdi>{addressLabel(address)}</bdi>;
  if (!address.name) return <bdi>{address.email}</bdi>;
  return (
    <>
      <bdi>{quoteName(address.name)}</bdi> &lt;<bdi>{address.email}</bdi>&gt;
    </>
  );
}

// One slice of a long list, drawn again only when it changes itself, not when a later one is added.
const AddressSlice = memo(function AddressSlice({ list, start, end, full }: { list: EmailAddress[]; start: number; end: number; full: boolean }) {
  return list.slice(start, end).map((a, i) => (
    <Fragment key={start + i}>
      {start + i > 0 && ", "}
      <AddressText address={a} full={full} />
    </Fragment>
  ));
});

function Addresses({
  list,
  full = false,
  empty = "",
  inline = false,
}: {
  list: EmailAddress[];
  /** Each with its address in angle brackets, as the details show them. */
  full?: boolean;
  empty?: string;
  inline?: boolean;
}) {
  const [all, setAll] = useState(false);
  const drawn = useProgressive<HTMLSpanElement>(list.length, ADDRESS_SLICE, all);
  if (list.length === 0) return <>{empty}</>;
  const shown = all ? drawn.shown : fewOf(list.length, FEW_ADDRESSES);
  const text: ReactNode[] = [];
  for (let start = 0; start < shown; start += ADDRESS_SLICE)
    text.push(<AddressSlice key={start} list={list} start={start} end={Math.min(shown, start + ADDRESS_SLICE)} full={full} />);
  if (shown === list.length) return <>{text}</>;
  if (all) {
    return (
      <>
        {text}
        <span ref={drawn.mark} className="more-pending" aria-hidden="true">
          , …
        </span>
      </>
    );
  }
  return (
    <>
      {text} <More count={list.length - shown} onMore={() => setAll(true)} inline={inline} />
    </>
  );
}

function SingleMessage(props: ReaderPaneProps & { message: MessageDetail }) {
  const { message } = props;
  const [details, setDetails] = useState(false);
  const look = props.look ?? DEFAULT_LOOK;
  const frameLook = props.white ? { ...look, dark: false } : look;
  return (
    <div className={`reader-scroll ${frameLook.dark ? "dark" : "light"}`}>
      <div className="reader-head">
        <SenderAvatar address={message.from} logoDomain={message.logoDomain} showLogos={props.showLogos !== false} large />
        <div className="reader-people">
          <div className="reader-from selectable">
            <bdi>{addressLabel(message.from)}</bdi>
            {message.from && <VipToggle address={message.from} vips={props.vips} onToggle={props.onToggleVip} />}
          </div>
          <div className="reader-to selectable">
            To: <Addresses key={props.keyOf(message)} list={message.to} empty="undisclosed recipients" />
          </div>
        </div>
        <div className="reader-when">
          <div className="reader-date">{formatLongDate(message.date)}</div>
          <button type="button" className="btn link" onClick={() => setDetails((d) => !d)}>
            {details ? "Hide" : "Details"}
          </button>
        </div>
      </div>
      {details && (
        <div className="reader-details selectable">
          <div>From: {message.from && <AddressText address={message.from} full />}</div>
          <div>To: <Addresses key={props.keyOf(message)} list={message.to} full /></div>
          {message.cc.length > 0 && <div>Cc: <Addresses key={props.keyOf(message)} list={message.cc} full /></div>}
          {message.replyTo.length > 0 && (
            <div>Reply-To: <Addresses key={props.keyOf(message)} list={message.replyTo} full /></div>
          )}
        </div>
      )}
      <h1 className="reader-subject selectable">{message.subject || "(No Subject)"}</h1>
      {props.summary}
      <AttachmentList key={props.keyOf(message)} {...props} message={message} />
      <MessageFrame message={message} look={frameLook} onLink={(href) => props.onLink?.(href)} />
    </div>
  );
}

function ConversationView(props: ReaderPaneProps & { message: MessageDetail; conversation: MessageSummary[] }) {
  const { message, conversation, keyOf } = props;
  const conversationKey = keyOf(conversation[0]);
  const openKey = keyOf(message);
  const [open, setOpen] = useState<Set<string>>(() => new Set([conversationKey, openKey]));
  const [loaded, setLoaded] = useState<Record<string, MessageDetail | string>>({});
  useEffect(() => {
    setOpen(new Set([conversationKey, openKey]));
    setLoaded({});
    // A conversation starts afresh; another message of the same one only opens its item.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversationKey]);
  useEffect(() => {
    setOpen((prev) => (prev.has(openKey) ? prev : new Set([...prev, openKey])));
  }, [openKey]);
  useEffect(() => {
    for (const m of conversation) {
      const key = keyOf(m);
      if (!open.has(key) || key === openKey || loaded[key] !== undefined || !props.loadMessage) continue;
      props.loadMessage(m).then(
        (detail) => setLoaded((prev) => ({ ...prev, [key]: detail })),
        (error) => setLoaded((prev) => ({ ...prev, [key]: String(error) })),
      );
    }
    // Runs when what is open changes; what is loaded is only read to skip it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, conversation, openKey]);
  const look = props.look ?? DEFAULT_LOOK;
  const frameLook = props.white ? { ...look, dark: false } : look;
  return (
    <div className={`reader-scroll conversation ${frameLook.dark ? "dark" : "light"}`}>
      <h1 className="reader-subject selectable">
        {message.subject || "(No Subject)"} <span className="conversation-count">{conversation.length}</span>
      </h1>
      {props.summary}
      {conversation.map((m) => {
        const key = keyOf(m);
        const isOpen = open.has(key);
        const detail = key === openKey ? message : loaded[key];
        const sent = !!props.sentFolderId && m.folderId === props.sentFolderId;
        return (
          <section key={key} className={`conversation-item${isOpen ? " open" : ""}`} data-message-id={m.id}>
            <button
              type="button"
              className="conversation-head"
              onClick={() =>
                setOpen((prev) => {
                  const next = new Set(prev);
                  if (next.has(key)) next.delete(key);
                  else next.add(key);
                  return next;
                })
              }
            >
              <SenderAvatar address={m.from} logoDomain={m.logoDomain} showLogos={props.showLogos !== false} />
              <span className="conversation-sender"><bdi>{addressLabel(m.from)}</bdi></span>
              {sent ? <span className="sent-tag">Sent</span> : m.from && <VipToggle inline address={m.from} vips={props.vips} onToggle={props.onToggleVip} />}
              <span className="conversation-line">
                {isOpen ? (
                  <>
                    To: <Addresses list={m.to} empty="undisclosed recipients" inline />
                  </>
                ) : (
                  m.preview
                )}
              </span>
              <span className="reader-date">{formatLongDate(m.date)}</span>
            </button>
            {isOpen &&
              (detail === undefined ? (
                <div className="reader-empty small">Loading…</div>
              ) : typeof detail === "string" ? (
                <div className="error">{detail}</div>
              ) : (
                <div className="conversation-body">
                  <AttachmentList {...props} message={detail} />
                  <MessageFrame message={detail} look={frameLook} onLink={(href) => props.onLink?.(href)} />
                </div>
              ))}
          </section>
        );
      })}
    </div>
  );
}

function AttachmentList(props: ReaderPaneProps & { message: MessageDetail }) {
  const { message } = props;
  const [all, setAll] = useState(false);
  const list = message.attachments ?? [];
  const drawn = useProgressive<HTMLSpanElement>(list.length, ATTACHMENT_SLICE, all);
  if (list.length === 0) return null;
  const shown = all ? drawn.shown : fewOf(list.length, FEW_ATTACHMENTS);
  const slices: ReactNode[] = [];
  for (let start = 0; start < shown; start += ATTACHMENT_SLICE)
    slices.push(<AttachmentSlice key={start} owner={props} start={start} end={Math.min(shown, start + ATTACHMENT_SLICE)} />);
  return (
    <div className="attachments">
      {slices}
      {shown < list.length &&
        (all ? (
          <span ref={drawn.mark} className="more-pending" aria-hidden="true">
            …
          </span>
        ) : (
          <More count={list.length - shown} onMore={() => setAll(true)} />
        ))}
    </div>
  );
}

const AttachmentSlice = memo(function AttachmentSlice({ owner: props, start, end }: { owner: ReaderPaneProps & { message: MessageDetail }; start: number; end: number }) {
  const { message } = props;
  const list = message.attachments ?? [];
  return (
    <>
      {list.slice(start, end).map((a) => {
        const invite = isInvitation(a.name, a.mimeType);
        const open = () => props.onOpenAttachment?.(message, a);
        return (
          <div
            key={a.id}
            className={`attachment${invite ? " invite" : ""}`}
            role="button"
            tabIndex={0}
            title={invite ? `Click to add ${a.name} to Calendar` : `Double-click to open ${a.name}`}
            onClick={invite ? open : undefined}
            onDoubleClick={invite ? undefined : open}
            onKeyDown={(e) => {
              if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                open();
              }
            }}
          >
            {invite ? (
              <InvitationCard message={message} messageKey={props.keyOf(message)} attachment={a} inviteFor={props.inviteFor} />
            ) : (
              <>
                <FileTypeIcon name={a.name} size={18} />
                <AttachmentName name={a.name} />
                <span className="attachment-size">{formatSize(a.size)}</span>
              </>
            )}
            <button
              type="button"
              className="icon-btn small attachment-save"
              title="Save to Downloads"
              aria-label="Save to Downloads"
              onClick={(e) => {
                e.stopPropagation();
                props.onSaveAttachment?.(message, a);
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            >
              ↓
            </button>
          </div>
        );
      })}
    </>
  );
});

// A long name gives way in its middle: the extension stays whole.
function AttachmentName({ name }: { name: string }) {
  const [stem, extension] = splitExtension(name);
  return (
    <span className="attachment-name">
      <span className="attachment-stem">{stem}</span>
      {extension && <span className="attachment-ext">{extension}</span>}
    </span>
  );
}

function InvitationCard({
  message,
  messageKey,
  attachment,
  inviteFor,
}: {
  message: MessageDetail;
  messageKey: string;
  attachment: AttachmentInfo;
  inviteFor?: (message: MessageDetail, attachment: AttachmentInfo) => Promise<CalendarInvite | null>;
}) {
  const [invite, setInvite] = useState<CalendarInvite | null>(null);
  useEffect(() => {
    let current = true;
    inviteFor?.(message, attachment).then((answer) => {
      if (current) setInvite(answer);
    });
    return () => {
      current = false;
    };
    // The message's key and the attachment's id name the invitation; new objects for the same
    // one ask nothing again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [messageKey, attachment.id]);
  const when = invite ? formatEventTime(invite.start, invite.end, invite.allDay) : "";
  const details = invite ? [when, invite.location ?? ""].filter((p) => p).join(" · ") : "";
  return (
    <span className={`invite-card${invite?.cancelled ? " cancelled" : ""}`}>
      <span className="invite-icon">
        <CalendarIcon />
      </span>
      <span className="invite-text">
        <span className="invite-title">
          {invite?.cancelled && <span className="invite-status">Cancelled</span>}
          {invite?.title || "Calendar Invitation"}
        </span>
        {details && <span className="invite-details">{details}</span>}
        <span className="invite-action">{invite?.cancelled ? "Click to open in Calendar" : "Click to add to Calendar"}</span>
      </span>
    </span>
  );
}

// One lookup per extension for the window's life; a failure counts as no icon. Answers already in
// are drawn at once, without a second render per icon.
const fileIcons = new Map<string, Promise<string | null>>();
const answeredIcons = new Map<string, string | null>();

export function FileTypeIcon({ name, size }: { name: string; size: number }) {
  const ext = iconExtension(name);
  const [url, setUrl] = useState<string | null>(() => (ext ? (answeredIcons.get(ext) ?? null) : null));
  useEffect(() => {
    if (!ext) return;
    if (answeredIcons.has(ext)) {
      setUrl(answeredIcons.get(ext) ?? null);
      return;
    }
    let known = fileIcons.get(ext);
    if (!known) {
      known = api.fileIcon(ext).then(
        (answer) => (typeof answer === "string" && answer.startsWith("data:image/") ? answer : null),
        () => null,
      );
      const asked = ext;
      known.then((answer) => answeredIcons.set(asked, answer));
      fileIcons.set(ext, known);
    }
    let current = true;
    known.then((answer) => {
      if (current) setUrl(answer);
    });
    return () => {
      current = false;
    };
  }, [ext]);
  if (ext && url) return <img className="file-icon" src={url} width={size} height={size} alt="" />;
  return (
    <span className="file-icon generic" style={{ width: size, height: size }}>
      <GenericFileIcon />
    </span>
  );
}
