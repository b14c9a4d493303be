#!/usr/bin/env python3
"""scripts/check-layers over small trees: which includes it accepts and which it reports."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def run(files, build_flags=None):
    """Runs the check over a src/ tree of {path: text}; (exit status, output). With build flags,
    the tree has a build/compile_commands.json compiling each .cpp with them, as the real build
    has; "{src}" in a flag is the tree's src/."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        if build_flags is not None:
            src = os.path.join(root, "src")
            entries = [{"directory": os.path.join(root, "build"),
                        "command": " ".join(["/usr/bin/g++", *[flag.replace("{src}", src) for flag in build_flags],
                                             "-o", "x.o", "-c", os.path.join(src, path)]),
                        "file": os.path.join(src, path)}
                       for path in files if path.endswith(".cpp")]
            os.makedirs(os.path.join(root, "build"))
            with open(os.path.join(root, "build", "compile_commands.json"), "w", encoding="utf-8") as f:
                json.dump(entries, f)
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

    def test_disguised_includes(self):
        # Includes that compile, each of which a check reading the text of #include lines misses.
        # Each tree has a library of the application and a feature that reaches it.
        app = {"app/run.hpp": "#pragma once\nint run();\n", "app/run.cpp": '#include "app/run.hpp"\n',
               "core/error.hpp": "#pragma once\n"}
        build = ["-std=c++23", "-I{src}", "-Werror", "-Wall"]
        cases = [
            # (name, tree, flags of the build or None, the upward include the output names)
            ("angle brackets with src/ on the include path",
             {**app, "menu/zoom.cpp": "#include <app/run.hpp>\n"}, build,
             "upward: src/menu/zoom.cpp:1 includes <app/run.hpp> (features menu -> app app)"),
            ("a path up from the file's folder",
             {**app, "menu/zoom.cpp": '#include "../app/run.hpp"\n'}, None,
             'upward: src/menu/zoom.cpp:1 includes "../app/run.hpp" (features menu -> app app)'),
            ("a path through a lower folder",
             {**app, "menu/zoom.cpp": '#include "core/../app/run.hpp"\n'}, None,
             'upward: src/menu/zoom.cpp:1 includes "core/../app/run.hpp" (features menu -> app app)'),
            ("a comment before the name",
             {**app, "menu/zoom.cpp": '#include /* the run */ "app/run.hpp"\n'}, None,
             "upward: src/menu/zoom.cpp:1 includes /* the run */ \"app/run.hpp\" (features menu -> app app)"),
            ("a header named by a macro",
             {**app, "menu/zoom.cpp": '#define RUN_HEADER "app/run.hpp"\n#include RUN_HEADER\n'}, None,
             "upward: src/menu/zoom.cpp:2 includes RUN_HEADER (features menu -> app app) [src/app/run.hpp]"),
            ("an .ipp file",
             {**app, "menu/zoom.ipp": '#include "app/run.hpp"\n'}, None,
             'upward: src/menu/zoom.ipp:1 includes "app/run.hpp" (features menu -> app app)'),
            ("a file directly in src/platform",
             {**app, "platform/glue.hpp": '#include "core/error.hpp"\n'}, None,
             'upward: src/platform/glue.hpp:1 includes "core/error.hpp" (platform platform -> core core)'),
        ]
        for name, tree, flags, text in cases:
            with self.subTest(name):
                got, out = run(tree, flags)
                self.assertEqual(got, 1, out)
                self.assertIn(text, out)
                self.assertIn("1 upward include(s)", out)

    def test_lower_layers_name_no_upper_namespace(self):
        imap = {"imap/session.hpp": "#pragma once\nnamespace imap {\nclass Session {};\n}  // namespace imap\n",
                "core/error.hpp": "#pragma once\nnamespace core {\nstruct AppError {};\n}\n"}
        cases = [
            # (name, file of core, exit status, texts the output holds)
            ("a forward declaration", "namespace imap {\nclass Session;\n}\n", 1,
             ["upward name: src/core/state.hpp names namespace imap (core core -> features)", "1 upward name(s)"]),
            ("a forward declaration through a macro",
             "#define FEATURE imap\nnamespace FEATURE { class Session; }\n", 1, ["names namespace imap"]),
            ("a qualified name from the global namespace",
             "namespace core { struct Holder { ::imap::Session* session; }; }\n", 1, ["names namespace imap"]),
            ("a using-directive", "using namespace imap;\n", 1, ["names namespace imap"]),
            ("core's own namespace of that name, a string and a comment",
             'namespace core::imap { struct Settings {}; }\n// imap::Session\n'
             'namespace core { const char* kind = "imap::"; core::imap::Settings imap; int n = imap.x; }\n', 0,
             ["0 upward name(s)"]),
        ]
        for name, text, status, texts in cases:
            with self.subTest(name):
                got, out = run({**imap, "core/state.hpp": text})
                self.assertEqual(got, status, out)
                for t in texts:
                    self.assertIn(t, out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
