// The text of a plain-text message, read from the editor's nodes. It reads only the few members
// below, so it runs on the live editor and on small trees built in tests alike.

export interface TextTreeNode {
  nodeType: number;
  nodeName: string;
  nodeValue: string | null;
  childNodes: ArrayLike<TextTreeNode>;
}

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

const BLOCKS = new Set(["DIV", "P", "LI", "TR", "H1", "H2", "H3", "H4", "H5", "H6", "PRE", "TABLE", "UL", "OL"]);

function walk(node: TextTreeNode): string {
  let out = "";
  const children = node.childNodes;
  for (let i = 0; i < children.length; i++) out += nodeText(children[i]);
  return out;
}

function nodeText(node: TextTreeNode): string {
  if (node.nodeType === TEXT_NODE) return (node.nodeValue ?? "").replace(/\u00a0/g, " ");
  if (node.nodeType !== ELEMENT_NODE) return "";
  const name = node.nodeName.toUpperCase();
  if (name === "BR") return "\n";
  if (name === "BLOCKQUOTE") {
    let inner = walk(node);
    let end = inner.length;
    while (end > 0 && inner.charCodeAt(end - 1) === 10) end--;
    inner = inner.slice(0, end);
    const quoted = inner
      .split("\n")
      .map((line) => (line.startsWith(">") ? `>${line}` : `> ${line}`))
      .join("\n");
    return `${quoted}\n`;
  }
  const inner = walk(node);
  if (BLOCKS.has(name) && !inner.endsWith("\n")) return `${inner}\n`;
  return inner;
}

/** The editor's content as the text part of a plain-text message. */
export function editorToText(root: TextTreeNode): string {
  // Trimmed line by line with a loop: an end-anchored pattern would rescan a long run of spaces
  // from every position in it.
  const lines = walk(root).split("\n").map(trimSpacesEnd);
  return lines.join("\n").replace(/\n{3,}/g, "\n\n").trimEnd();
}

function trimSpacesEnd(line: string): string {
  let end = line.length;
  while (end > 0 && (line.charCodeAt(end - 1) === 32 || line.charCodeAt(end - 1) === 9)) end--;
  return line.slice(0, end);
}
