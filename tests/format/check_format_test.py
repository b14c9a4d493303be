#!/usr/bin/env python3
"""scripts/check-format and scripts/format over a small git tree with the project's .clang-format."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
STYLE = os.path.join(SCRIPTS, "..", ".clang-format")

FORMATTED = "namespace a {\n\nint f(int x) { return x + 1; }\n\n}  // namespace a\n"
UNFORMATTED = "namespace a {\nint   f( int x ){return x+1;}\n}\n"


def tree(files):
    root = tempfile.mkdtemp()
    shutil.copy(STYLE, os.path.join(root, ".clang-format"))
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "-A"], check=True)
    return root


def run(script, root):
    done = subprocess.run([os.path.join(SCRIPTS, script), root], capture_output=True, text=True)
    return done.returncode, done.stdout


class CheckFormat(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (name, tree, exit status, the files listed)
            ("every file formatted", {"src/a/a.cpp": FORMATTED, "tests/a/a_test.cpp": FORMATTED}, 0, []),
            ("unformatted files in each folder, and files that are no C++",
             {"src/a/a.cpp": UNFORMATTED, "src/a/a.hpp": FORMATTED, "tests/a/a_test.cpp": UNFORMATTED,
              "bench/b/b.hpp": UNFORMATTED, "fuzz/f/f.cpp": UNFORMATTED, "ui/src/x.ts": "let  x=1\n",
              "scripts/x.py": "x  =  1\n", "src/a/notes.txt": "int   f( );\n"},
             1, ["bench/b/b.hpp", "fuzz/f/f.cpp", "src/a/a.cpp", "tests/a/a_test.cpp"]),
        ]
        for name, files, status, listed in cases:
            with self.subTest(name):
                root = tree(files)
                try:
                    got, out = run("check-format", root)
                    self.assertEqual(got, status, out)
                    self.assertEqual([line for line in out.splitlines() if not line.startswith("format: ")], listed)
                    # scripts/format formats exactly those files, after which the check passes.
                    got, out = run("format", root)
                    self.assertEqual(got, 0, out)
                    self.assertEqual([line for line in out.splitlines() if not line.startswith("format: ")], listed)
                    got, out = run("check-format", root)
                    self.assertEqual(got, 0, out)
                    for path, text in files.items():
                        if path not in listed:  # formatted C++ and other files stay as they were
                            with open(os.path.join(root, path), encoding="utf-8") as f:
                                self.assertEqual(f.read(), text, path)
                finally:
                    shutil.rmtree(root)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
