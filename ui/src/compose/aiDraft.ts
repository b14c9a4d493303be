// The part of the editor an AI draft works on: what the user typed above the signature and the
// quotation.
import { SIGNATURE_CLASS } from "./editorDom";

const STOPS = `.${SIGNATURE_CLASS}, [data-quote-header], blockquote`;

function isStop(node: Node): boolean {
  if (!(node instanceof Element)) return false;
  return node.matches(STOPS) || node.querySelector(STOPS) !== null;
}

/** The editor's top-level nodes before the signature, the quote header or a quotation. */
export function leadingNodes(editor: HTMLElement): ChildNode[] {
  const nodes: ChildNode[] = [];
  for (const node of Array.from(editor.childNodes)) {
    if (isStop(node)) break;
    nodes.push(node);
  }
  return nodes;
}

/** The user's notes: the text of those nodes with their line breaks. */
export function notesText(nodes: readonly ChildNode[]): string {
  const holder = document.createElement("div");
  for (const node of nodes) holder.append(node.cloneNode(true));
  for (const br of Array.from(holder.querySelectorAll("br"))) br.replaceWith("\n");
  for (const block of Array.from(holder.querySelectorAll("div, p"))) block.append("\n");
  return (holder.textContent ?? "").replace(/\n{3,}/g, "\n\n").trim();
}

export function nodesHtml(nodes: readonly ChildNode[]): string {
  const holder = document.createElement("div");
  for (const node of nodes) holder.append(node.cloneNode(true));
  return holder.innerHTML;
}

/** Puts HTML at the very start of the editor in place of the leading nodes. */
export function replaceLeading(editor: HTMLElement, html: string): void {
  for (const node of leadingNodes(editor)) node.remove();
  const template = document.createElement("template");
  template.innerHTML = html;
  editor.prepend(template.content);
}
