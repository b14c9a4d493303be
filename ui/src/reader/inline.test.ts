import { resolveObjectURL } from "node:buffer";
import { describe, expect, it } from "vitest";
import { inlineAsData, makeObjectUrls, replaceCidReferences, revokeObjectUrls } from "./inline";

describe("replaceCidReferences", () => {
  const urls: Record<string, string> = { "a@b": "U1", "c&d": "U2", "": "U3" };
  const urlFor = (id: string) => urls[id];
  it.each([
    ['<img src="cid:a@b">', '<img src="U1">'],
    ["<img src='CID:a@b'>", "<img src='U1'>"],
    ['<td background="cid:a@b" style="background:url(cid:a@b)">', '<td background="U1" style="background:url(U1)">'],
    ['<img src="cid:c&amp;d">', '<img src="U2">'],
    ['<img src="cid:a@bc">', '<img src="cid:a@bc">'],
    ['<img src="cid:">', '<img src="U3">'],
    ["cid:cid:a@b", "cid:cid:a@b"],
    ["text cid:a@b\tcid:a@b\\", "text U1\tU1\\"],
    ["nothing here", "nothing here"],
  ])("%s", (html, out) => {
    expect(replaceCidReferences(html, urlFor)).toBe(out);
  });

  it("reads a text of many schemes in one pass", () => {
    const html = "cid:".repeat(200_000);
    expect(replaceCidReferences(html, () => undefined)).toBe(html);
  });
});

describe("makeObjectUrls", () => {
  it("makes one URL per id, the first part of an id winning, and none for data that is no base64", async () => {
    const urls = makeObjectUrls([
      { contentId: "p", mimeType: "image/png", data: "AAEC" },
      { contentId: "p", mimeType: "image/gif", data: "AAAA" },
      { contentId: "q", mimeType: 'image/png" onerror="x', data: "AAEC" },
      { contentId: "r", mimeType: "image/png", data: "<b>" },
    ]);
    expect([...urls.keys()]).toEqual(["p", "q"]);
    const p = resolveObjectURL(urls.get("p")!)!;
    expect(p.type).toBe("image/png");
    expect([...new Uint8Array(await p.arrayBuffer())]).toEqual([0, 1, 2]);
    expect(resolveObjectURL(urls.get("q")!)!.type).toBe("application/octet-stream");
    revokeObjectUrls(urls);
    expect(resolveObjectURL(urls.get("p")!)).toBeUndefined();
  });
});

describe("inlineAsData", () => {
  it("writes each reference as a data: URL of its part", () => {
    const parts = [{ contentId: "p", mimeType: "image/png", data: "AAEC" }];
    expect(inlineAsData('<img src="cid:p"><img src="cid:p"><img src="cid:x">', parts)).toBe(
      '<img src="data:image/png;base64,AAEC"><img src="data:image/png;base64,AAEC"><img src="cid:x">',
    );
    expect(inlineAsData('<img src="cid:p">', [])).toBe('<img src="cid:p">');
  });

  it("stops copying a part named thousands of times at a few times its size", () => {
    const data = "A".repeat(136_000);
    const html = '<img src="cid:big">'.repeat(2000);
    const out = inlineAsData(html, [{ contentId: "big", mimeType: "image/png", data }]);
    expect(out.length).toBeLessThan(html.length + 4 * data.length + (1 << 20) + 1);
    expect(out.startsWith('<img src="data:image/png;base64,')).toBe(true);
    expect(out.endsWith('<img src="cid:big">')).toBe(true);
  });
});
