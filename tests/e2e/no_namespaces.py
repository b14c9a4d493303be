#!/usr/bin/python3
"""Runs a program as in a container that lets it create no namespaces, for tests.

  no_namespaces.py STDERR_FILE PROGRAM [ARG ...]

A seccomp filter, inherited by every process the program starts, makes clone() and unshare()
fail with EPERM when they ask for any new namespace (as a container runtime's default seccomp
profile answers a process without CAP_SYS_ADMIN, or a kernel without user namespaces answers an
unprivileged one), and clone3() fail with ENOSYS, so that callers fall back to clone(). The
program's standard error goes to STDERR_FILE.
"""
import ctypes
import ctypes.util
import errno
import os
import sys

# CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET
NAMESPACE_FLAGS = [0x00020000, 0x02000000, 0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x40000000]
SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_MASKED_EQ = 7


def act_errno(code):
    return 0x00050000 | (code & 0xFFFF)


class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    lib = ctypes.CDLL(ctypes.util.find_library("seccomp") or "libseccomp.so.2", use_errno=True)
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                                           ctypes.POINTER(ArgCmp)]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]
    ctx = lib.seccomp_init(SCMP_ACT_ALLOW)
    if not ctx:
        sys.exit("seccomp_init failed")
    # Rules for one system call are alternatives: one per flag.
    rules = [(b"clone3", act_errno(errno.ENOSYS), None)]
    for flag in NAMESPACE_FLAGS:
        asks = ArgCmp(0, SCMP_CMP_MASKED_EQ, flag, flag)
        rules += [(b"unshare", act_errno(errno.EPERM), asks), (b"clone", act_errno(errno.EPERM), asks)]
    for name, action, cmp in rules:
        nr = lib.seccomp_syscall_resolve_name(name)
        arg = ctypes.byref(cmp) if cmp else None
        if lib.seccomp_rule_add_array(ctx, action, nr, 1 if cmp else 0, arg) != 0:
            sys.exit(f"cannot filter {name.decode()}")
    if lib.seccomp_load(ctx) != 0:
        sys.exit("seccomp_load failed")
    err = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    os.dup2(err, 2)
    os.close(err)
    os.execv(sys.argv[2], sys.argv[2:])


if __name__ == "__main__":
    main()
