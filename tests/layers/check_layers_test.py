#!/usr/bin/env python3
"""scripts/check-layers over small trees: which includes it accepts and which it reports."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def run(files):
    """Runs the check over a src/ tree of {path: text}; (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(root, "src")], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (name, tree, exit status, texts the output holds)
            ("downward includes only",
             {"platform/json/json.hpp": "",
              "core/error.hpp": '#include "platform/json/json.hpp"\n',
              "cache/records.hpp": '#include "platform/json/json.hpp"\n',
              "core/accounts.hpp": '#include "cache/records.hpp"\n#include "core/error.hpp"\n',
              "imap/fetch.cpp": '#include "core/error.hpp"\n#include <vector>\n#include "fetch.hpp"\n',
              "commands/reading.cpp": '#include "imap/fetch.hpp"\n',
              "app/router.cpp": '#include "commands/reading.hpp"\n#include "core/error.hpp"\n'},
             0, ["0 folder loop(s), 0 upward include(s)"]),
            ("a feature includes the application",
             {"app/run.hpp": "", "menu/zoom.cpp": '#include "app/run.hpp"\n'},
             1, ['upward: src/menu/zoom.cpp:1 includes "app/run.hpp" (features menu -> app app)',
                 "0 folder loop(s), 1 upward include(s)"]),
            ("core includes a command",
             {"commands/listing.hpp": "", "core/app_state.hpp": '\n  #  include "commands/listing.hpp"\n'},
             1, ["upward: src/core/app_state.hpp:2", "(core core -> commands commands)"]),
            ("the platform includes core",
             {"core/error.hpp": "", "platform/http/http.cpp": '#include "core/error.hpp"\n'},
             1, ["(platform platform/http -> core core)"]),
            ("two features include each other",
             {"imap/pool.hpp": '#include "providers/provider.hpp"\n',
              "providers/listing.cpp": '#include "imap/pool.hpp"\n',
              "providers/provider.hpp": ""},
             1, ["loop of 2 folders: imap providers", "1 folder loop(s), 0 upward include(s)"]),
            ("a loop through three folders",
             {"a/a.hpp": '#include "b/b.hpp"\n', "b/b.hpp": '#include "c/c.hpp"\n', "c/c.hpp": '#include "a/a.hpp"\n'},
             1, ["loop of 3 folders: a b c"]),
            ("platform libraries in a loop",
             {"platform/tls/tls.hpp": '#include "platform/http/http.hpp"\n',
              "platform/http/http.hpp": '#include "platform/tls/tls.hpp"\n'},
             1, ["loop of 2 folders: platform/http platform/tls"]),
            ("includes in comments, angle brackets and of unknown folders are not links",
             {"core/error.hpp": '// #include "app/run.hpp"\n#include <app/run.hpp>\n#include "gtest/gtest.h"\n',
              "app/run.hpp": ""},
             0, ["0 folder loop(s), 0 upward include(s), 0 folder-to-folder link(s)"]),
        ]
        for name, tree, status, texts in cases:
            with self.subTest(name):
                got, out = run(tree)
                self.assertEqual(got, status, out)
                for text in texts:
                    self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
