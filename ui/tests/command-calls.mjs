// Lists the core commands the interface's code calls, read by TypeScript's own parser: the first
// argument of every invoke(…), x.invoke(…) and call(…). Comments and strings are no calls, and
// single-quoted and template names are names like any other. A first argument that is not a
// name written out (built at run time) is listed apart, as the type check cannot tell which
// commands it reaches; a wrapper passing on its own rest parameter (…args) is no call of its own.
// Usage: node tests/command-calls.mjs [FOLDER…] (default: src); test files are left out.
// Prints {"names": [...], "unnamed": ["file:line: text", ...]}.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

const CALLEES = new Set(["invoke", "call"]);

function files(folder) {
  const found = [];
  for (const name of readdirSync(folder).sort()) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) found.push(...files(path));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) found.push(path);
  }
  return found;
}

function calledName(node) {
  const callee = node.expression;
  if (ts.isIdentifier(callee)) return CALLEES.has(callee.text);
  return ts.isPropertyAccessExpression(callee) && CALLEES.has(callee.name.text);
}

// x.call(…) is also a function's own call method, whose first argument is no command: such a call
// counts only with a name written out, and is never listed as unnamed.
function ownCallMethod(node) {
  return ts.isPropertyAccessExpression(node.expression) && node.expression.name.text === "call";
}

// Whether an argument passes on the rest parameter of the function it is written in.
function forwardsRest(argument) {
  if (!ts.isSpreadElement(argument) || !ts.isIdentifier(argument.expression)) return false;
  for (let node = argument.parent; node; node = node.parent) {
    if (ts.isFunctionLike(node)) {
      return node.parameters.some(
        (p) => p.dotDotDotToken && ts.isIdentifier(p.name) && p.name.text === argument.expression.text,
      );
    }
  }
  return false;
}

export function scan(paths, base = process.cwd()) {
  const names = new Set();
  const unnamed = [];
  for (const path of paths) {
    const text = readFileSync(path, "utf8");
    const kind = path.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, kind);
    const visit = (node) => {
      if (ts.isCallExpression(node) && calledName(node)) {
        const first = node.arguments[0];
        if (first && (ts.isStringLiteral(first) || ts.isNoSubstitutionTemplateLiteral(first))) {
          names.add(first.text);
        } else if (!ownCallMethod(node) && (!first || !forwardsRest(first))) {
          const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
          unnamed.push(`${relative(base, path)}:${line + 1}: ${node.getText(source).split("\n")[0]}`);
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { names: [...names].sort(), unnamed };
}

const folders = process.argv.slice(2);
const paths = (folders.length ? folders : ["src"]).flatMap((f) => (statSync(f).isDirectory() ? files(f) : [f]));
process.stdout.write(JSON.stringify(scan(paths)) + "\n");
