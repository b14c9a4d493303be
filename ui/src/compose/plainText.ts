// The text part of a message, read from the editor's nodes rather than from its layout: the
// rendered text (innerText) leaves out whatever the window has squeezed out of sight, and quotes
// only as indentation. It reads only the few members below, so it runs on the live editor and on
// small trees built in tests alike.

export interface TextTreeNode {
  nodeType: number;
  nodeName: string;
  nodeValue: string | null;
  childNodes: ArrayLike<TextTreeNode>;
  getAttribute?(name: string): string | null;
}

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

const BLOCKS = new Set(["DIV", "P", "LI", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "PRE", "TABLE", "UL", "OL", "BLOCKQUOTE"]);
// Never shown, so never part of the text.
const UNSHOWN = new Set(["STYLE", "SCRIPT", "TEMPLATE", "HEAD", "TITLE", "NOSCRIPT"]);
const CELLS = new Set(["TD", "TH"]);
// White space that HTML collapses: not U+00A0, which is kept as a space.
const COLLAPSIBLE = /[ \t\n\r\f]+/g;

export interface TextOptions {
  /** White space as HTML shows it (runs collapsed, none at line ends) rather than as typed. */
  collapse: boolean;
}

class Writer {
  out = "";
  private space = false;

  constructor(readonly collapse: boolean) {}

  atLineStart(): boolean {
    return this.out === "" || this.out.endsWith("\n");
  }

  text(value: string, pre: boolean): void {
    if (!this.collapse || pre) {
      this.flushSpace();
      this.out += value.replace(/\u00a0/g, " ");
      return;
    }
    const words = value.split(COLLAPSIBLE);
    words.forEach((word, i) => {
      if (i > 0) this.space = true;
      if (!word) return;
      this.flushSpace();
      this.out += word.replace(/\u00a0/g, " ");
    });
  }

  raw(value: string): void {
    this.flushSpace();
    this.out += value;
  }

  lineBreak(): void {
    this.space = false;
    this.out += "\n";
  }

  private flushSpace(): void {
    if (this.space && !this.atLineStart()) this.out += " ";
    this.space = false;
  }
}

function hidden(node: TextTreeNode): boolean {
  if (!node.getAttribute) return false;
  if (node.getAttribute("hidden") !== null) return true;
  return /display\s*:\s*none/i.test(node.getAttribute("style") ?? "");
}

function walk(node: TextTreeNode, w: Writer, pre: boolean): void {
  const children = node.childNodes;
  for (let i = 0; i < children.length; i++) nodeText(children[i], w, pre);
}

function nodeText(node: TextTreeNode, w: Writer, pre: boolean): void {
  if (node.nodeType === TEXT_NODE) {
    w.text(node.nodeValue ?? "", pre);
    return;
  }
  if (node.nodeType !== ELEMENT_NODE) return;
  const name = node.nodeName.toUpperCase();
  if (UNSHOWN.has(name) || hidden(node)) return;
  if (name === "BR") {
    w.lineBreak();
    return;
  }
  const block = BLOCKS.has(name);
  // A block starts on a line of its own: "Hi" followed by a quote is two lines.
  if (block && !w.atLineStart()) w.lineBreak();
  if (name === "BLOCKQUOTE") {
    w.raw(`${quote(node, w, pre)}\n`);
    return;
  }
  walk(node, w, pre || name === "PRE");
  if (CELLS.has(name)) w.raw("\t");
  if (block && !w.atLineStart()) w.lineBreak();
}

// The quotation's lines, each marked with ">" and a space, or only ">" on a line that is already
// quoted, so deeper quotes read ">>" (RFC 3676).
function quote(node: TextTreeNode, outer: Writer, pre: boolean): string {
  const inner = new Writer(outer.collapse);
  walk(node, inner, pre);
  let end = inner.out.length;
  while (end > 0 && inner.out.charCodeAt(end - 1) === 10) end--;
  return inner.out
    .slice(0, end)
    .split("\n")
    .map((line) => (line.startsWith(">") ? `>${line}` : `> ${line}`))
    .join("\n");
}

/**
 * The editor's content as the text part of a message: in plain-text format as typed, in HTML
 * format with white space as HTML shows it; quotations as "> " lines either way.
 */
export function editorToText(root: TextTreeNode, options: TextOptions = { collapse: false }): string {
  const w = new Writer(options.collapse);
  walk(root, w, false);
  // Trimmed line by line with a loop: an end-anchored pattern would rescan a long run of spaces
  // from every position in it.
  const lines = w.out.split("\n").map(trimSpacesEnd);
  return lines.join("\n").replace(/\n{3,}/g, "\n\n").trimEnd();
}

function trimSpacesEnd(line: string): string {
  let end = line.length;
  while (end > 0 && (line.charCodeAt(end - 1) === 32 || line.charCodeAt(end - 1) === 9)) end--;
  return line.slice(0, end);
}
