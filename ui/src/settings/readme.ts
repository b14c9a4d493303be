// The README's sign-in section as the account forms show it. The README is Markdown; this reads the
// few kinds of block that section is written with (headings, paragraphs, numbered and bulleted
// lists, indented code) and, inside them, code spans, bold text and <https://…> links. Anything
// else stays plain text. Pure, and linear in the length of the text.

export type Inline = { kind: "text" | "code" | "strong" | "link"; text: string };

export type Block =
  | { kind: "heading"; level: number; text: string }
  | { kind: "paragraph"; inline: Inline[] }
  | { kind: "list"; ordered: boolean; items: Inline[][] }
  | { kind: "code"; text: string };

export const SIGN_IN_SECTION = "Signing in with Google and Microsoft";
const BUILT_IN_PART = "Built-in clients";

const HEADING = /^(#{1,6})[ \t]+(.*)$/;
const ITEM = /^(?:([0-9]+)\.|[-*])[ \t]+(.*)$/;
const isCode = (line: string) => line.startsWith("    ");
const isBlank = (line: string) => line.trim() === "";

export function readInline(text: string): Inline[] {
  const out: Inline[] = [];
  // Once a closing mark is missing, it is missing for every later opening too: never search again.
  const missing = new Set<string>();
  const close = (mark: string, from: number) => {
    if (missing.has(mark)) return -1;
    const at = text.indexOf(mark, from);
    if (at < 0) missing.add(mark);
    return at;
  };
  let plain = "";
  const push = (kind: Inline["kind"], value: string) => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
    out.push({ kind, text: value });
  };
  const marks = /[`*<]/g;
  let i = 0;
  for (;;) {
    marks.lastIndex = i;
    const found = marks.exec(text);
    const at = found ? found.index : text.length;
    plain += text.slice(i, at);
    if (!found) break;
    i = at;
    let end = -1;
    if (text[at] === "`") {
      end = close("`", at + 1);
      if (end > at + 1) {
        push("code", text.slice(at + 1, end));
        i = end + 1;
        continue;
      }
    } else if (text.startsWith("**", at)) {
      end = close("**", at + 2);
      if (end > at + 2) {
        push("strong", text.slice(at + 2, end));
        i = end + 2;
        continue;
      }
    } else if (text.startsWith("<https://", at)) {
      end = close(">", at + 1);
      const url = end > 0 ? text.slice(at + 1, end) : "";
      if (url && !/\s/.test(url)) {
        push("link", url);
        i = end + 1;
        continue;
      }
    }
    plain += text[at];
    i = at + 1;
  }
  if (plain) out.push({ kind: "text", text: plain });
  return out;
}

export function readBlocks(markdown: string): Block[] {
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i++;
      continue;
    }
    if (isCode(line)) {
      const code: string[] = [];
      // Blank lines inside stay when more code follows them.
      while (i < lines.length && (isCode(lines[i]) || (isBlank(lines[i]) && i + 1 < lines.length && isCode(lines[i + 1])))) {
        code.push(lines[i].slice(4));
        i++;
      }
      blocks.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length, text: heading[2].trim() });
      i++;
      continue;
    }
    const first = ITEM.exec(line);
    if (first) {
      const ordered = first[1] !== undefined;
      const items: string[] = [];
      while (i < lines.length) {
        const item = ITEM.exec(lines[i]);
        if (item && (item[1] !== undefined) === ordered) items.push(item[2].trim());
        else if (items.length > 0 && !isBlank(lines[i]) && /^[ \t]/.test(lines[i]) && !isCode(lines[i]))
          items[items.length - 1] += " " + lines[i].trim();
        else break;
        i++;
      }
      blocks.push({ kind: "list", ordered, items: items.map(readInline) });
      continue;
    }
    const text: string[] = [];
    while (i < lines.length && !isBlank(lines[i]) && !isCode(lines[i]) && !HEADING.test(lines[i]) && !ITEM.test(lines[i])) {
      text.push(lines[i].trim());
      i++;
    }
    blocks.push({ kind: "paragraph", inline: readInline(text.join(" ")) });
  }
  return blocks;
}

/**
 * What the sign-in form of one provider shows of the README: the sign-in section's opening, that
 * provider's part and the part on built-in clients. Null when the README has no such section.
 */
export function signInHelp(markdown: string, provider: "Google" | "Microsoft"): Block[] | null {
  const blocks = readBlocks(markdown);
  const start = blocks.findIndex((b) => b.kind === "heading" && b.level === 2 && b.text === SIGN_IN_SECTION);
  if (start < 0) return null;
  const out: Block[] = [];
  let keep = true;
  for (const block of blocks.slice(start + 1)) {
    if (block.kind === "heading" && block.level <= 2) break;
    if (block.kind === "heading" && block.level === 3) keep = block.text === provider || block.text === BUILT_IN_PART;
    if (keep) out.push(block);
  }
  return out;
}
