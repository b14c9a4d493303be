// The buttons a list row shows when the pointer is over it.

export interface RowActionsProps {
  pinned: boolean;
  canArchive: boolean;
  onPin: () => void;
  onArchive: () => void;
  onDelete: () => void;
  onReply: () => void;
  onReplyAll: () => void;
}

export function RowActions({ pinned, canArchive, onPin, onArchive, onDelete, onReply, onReplyAll }: RowActionsProps) {
  const pinLabel = pinned ? "Unpin" : "Pin to Top";
  return (
    <span className="row-actions" onClick={(e) => e.stopPropagation()}>
      <button type="button" className="icon-btn small" title={pinLabel} aria-label={pinLabel} onClick={onPin}>📌</button>
      <button type="button" className="icon-btn small" title="Archive" aria-label="Archive" disabled={!canArchive} onClick={onArchive}>▣</button>
      <button type="button" className="icon-btn small" title="Delete" aria-label="Delete" onClick={onDelete}>✕</button>
      <button type="button" className="icon-btn small" title="Reply" aria-label="Reply" onClick={onReply}>↩</button>
      <button type="button" className="icon-btn small" title="Reply All" aria-label="Reply All" onClick={onReplyAll}>⤺</button>
    </span>
  );
}
