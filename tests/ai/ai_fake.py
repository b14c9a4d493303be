#!/usr/bin/python3
"""A loopback fake of the AI model services (Anthropic, OpenAI and compatible servers, Gemini,
Ollama) speaking their documented wire formats, over plain HTTP and over HTTPS at once.

Usage: ai_fake.py CERT KEY. Listens on 127.0.0.1 on two ports chosen by the system and prints
"PORTS <http> <https>" once both accept connections. Ends when its standard input closes.

The first path segment picks the behaviour, the rest is the provider's own path:
  /ok/...        the provider's answer ("Hello from <provider>", with white space around it)
  /blank/...     an answer whose text is only white space
  /errobj/...    401 {"error": {"type": ..., "message": "invalid x-api-key"}}
  /errtext/...   404 {"error": "model \"x\" not found"}
  /html/...      503 with an HTML page
  /odd/...       599 with a text body
  /notjson/...   200 with a body that is not JSON
  /slow/...      like ok, after 3 seconds
  /redirect/...  307 to the same path under /ok
Provider paths: POST .../messages (Anthropic), POST .../chat/completions (OpenAI),
POST .../models/<model>:generateContent (Gemini), POST .../api/chat (Ollama),
GET .../models?limit=1000 (Anthropic list), GET .../models (OpenAI list),
GET .../models?pageSize=1000 (Gemini list), GET .../api/tags (Ollama list).

GET /_control/log answers every request so far as JSON [{method, path, headers, body}] (header
names in lower case, the body as text) and starts the log afresh.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
log = []


def completion(kind, text):
    if kind == "anthropic":
        # A tool-use block between the texts has no text and is skipped.
        half = len(text) // 2
        return {"id": "msg_1", "type": "message", "role": "assistant",
                "content": [{"type": "text", "text": text[:half]}, {"type": "tool_use", "id": "t1", "name": "x", "input": {}},
                            {"type": "text", "text": text[half:]}],
                "stop_reason": "end_turn"}
    if kind == "openai":
        return {"id": "c1", "object": "chat.completion",
                "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}]}
    if kind == "gemini":
        half = len(text) // 2
        return {"candidates": [{"content": {"role": "model", "parts": [{"text": text[:half]}, {"text": text[half:]}]},
                                "finishReason": "STOP"}]}
    return {"model": "m", "message": {"role": "assistant", "content": text}, "done": True}


MODEL_LISTS = {
    "anthropic": {"data": [{"type": "model", "id": "claude-b"}, {"type": "model", "id": "claude-a"},
                           {"type": "model", "id": "claude-a"}, {"type": "model"}], "has_more": False},
    "openai": {"object": "list", "data": [
        {"id": "gpt-4o"}, {"id": "text-embedding-3-small"}, {"id": "gpt-Embedding-x"}, {"id": "whisper-1"},
        {"id": "tts-1"}, {"id": "dall-e-3"}, {"id": "omni-moderation-latest"}, {"id": "gpt-4o-transcribe"},
        {"id": "gpt-image-1"}, {"id": "gpt-4o"}, {"id": 42}, {"id": "a-model"}]},
    "gemini": {"models": [
        {"name": "models/gemini-pro", "supportedGenerationMethods": ["generateContent", "countTokens"]},
        {"name": "models/embedding-001", "supportedGenerationMethods": ["embedContent"]},
        {"name": "models/models/nested", "supportedGenerationMethods": ["generateContent"]},
        {"name": "tuned", "supportedGenerationMethods": ["generateContent"]},
        {"name": "models/no-methods"}]},
    "ollama": {"models": [{"name": "qwen:7b"}, {"name": "llama3.2"}, {"model": "unnamed"}]},
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, ctype="application/json", headers=None):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def _handle(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if self.path == "/_control/log":
            with lock:
                out = list(log)
                log.clear()
            return self._send(200, json.dumps(out))
        with lock:
            log.append({"method": self.command, "path": self.path,
                        "headers": {k.lower(): v for k, v in self.headers.items()},
                        "body": body.decode("utf-8", "replace")})
        parts = self.path.split("/", 2)
        case, rest = (parts[1], "/" + parts[2]) if len(parts) == 3 else ("", self.path)
        if case == "redirect":
            return self._send(307, "", "text/plain", {"Location": "/ok" + rest})
        if case == "slow":
            time.sleep(3)
            case = "ok"
        if case == "errobj":
            return self._send(401, json.dumps({"type": "error", "error": {"type": "authentication_error",
                                                                           "message": "invalid x-api-key"}}))
        if case == "errtext":
            return self._send(404, json.dumps({"error": "model \"x\" not found"}))
        if case == "html":
            return self._send(503, "<html><body><h1>Service Unavailable</h1></body></html>", "text/html")
        if case == "odd":
            return self._send(599, "odd", "text/plain")
        if case == "notjson":
            return self._send(200, "hello there", "text/plain")
        if self.command == "POST":
            if rest.endswith("/messages"):
                kind = "anthropic"
            elif rest.endswith("/chat/completions"):
                kind = "openai"
            elif rest.endswith(":generateContent"):
                kind = "gemini"
            elif rest.endswith("/api/chat"):
                kind = "ollama"
            else:
                return self._send(404, json.dumps({"error": {"message": "no such route"}}))
            text = "   \n\t " if case == "blank" else "  Hello from %s \n" % kind
            return self._send(200, json.dumps(completion(kind, text)))
        if rest.endswith("/models?limit=1000"):
            return self._send(200, json.dumps(MODEL_LISTS["anthropic"]))
        if rest.endswith("/models?pageSize=1000"):
            return self._send(200, json.dumps(MODEL_LISTS["gemini"]))
        if rest.endswith("/models"):
            return self._send(200, json.dumps(MODEL_LISTS["openai"]))
        if rest.endswith("/api/tags"):
            return self._send(200, json.dumps(MODEL_LISTS["ollama"]))
        return self._send(404, json.dumps({"error": {"message": "no such route"}}))

    do_GET = _handle
    do_POST = _handle


def main():
    cert, key = sys.argv[1], sys.argv[2]
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    for s in (plain, secure):
        s.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    print("PORTS %d %d" % (plain.server_address[1], secure.server_address[1]), flush=True)
    # The test holds our standard input open; when it ends (even killed), so do we.
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
