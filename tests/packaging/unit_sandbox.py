#!/usr/bin/python3
"""Runs a program in the sandbox that a service unit describes, without systemd: for a machine
where systemd is not PID 1, or a test that must not install the unit. Run as root.

  unit_sandbox.py [--writable DIR]... [--denied FILE] UNIT -- PROGRAM [ARG...]

What is taken from UNIT's [Service] section, as systemd applies it:
  Environment=, SystemCallFilter=, SystemCallErrorNumber=, SystemCallArchitectures=native,
  MemoryDenyWriteExecute=yes, RestrictAddressFamilies= (a list of families to allow),
  RestrictNamespaces=yes, NoNewPrivileges=, CapabilityBoundingSet= (empty),
  UMask=, User= and SupplementaryGroups= (User= falls back to `nobody` where that user does not
  exist; the --writable folders are given to it),
  ProtectSystem=strict (everything read-only but each --writable DIR, which stands in for the
  unit's state and runtime folders), ProtectHome=yes, PrivateTmp=yes, ProtectProc= and
  ProcSubset= (a /proc of the sandbox's own).
Not emulated: DevicePolicy=/DeviceAllow= (a cgroup's device list), the other Protect*=
(their system calls are outside the filter anyway), ProtectHostname= and RemoveIPC=; the
sandbox has a mount namespace of its own, as PrivateMounts= gives.

Every system call the sandbox refuses (outside the filter, writable and executable memory, a
socket of a family not allowed) is answered as systemd answers it (SystemCallErrorNumber=, or
EAFNOSUPPORT for a family) and also written, one line each, to FILE (default: standard error),
so that a call the program needs and the unit forbids does not go unseen just because it
fails quietly. SIGTERM, SIGINT and SIGHUP are passed on to the program; the exit status is the
program's (128 + N when signal N ended it). Needs Debian's python3-seccomp."""
import ctypes
import errno
import fcntl
import os
import pwd
import grp
import select
import shlex
import signal
import socket
import struct
import subprocess
import sys

import seccomp

CLONE_NEWNS = 0x00020000
# Every namespace flag of clone() and unshare(): cgroup, uts, ipc, user, pid, net, mnt, time.
CLONE_NEW_ANY = 0x02000000 | 0x04000000 | 0x08000000 | 0x10000000 | 0x20000000 | 0x40000000 | \
    CLONE_NEWNS | 0x00000080
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 1, 2, 4, 8
MS_REMOUNT, MS_BIND, MS_REC, MS_PRIVATE = 32, 4096, 16384, 1 << 18
PR_CAPBSET_DROP, PR_SET_NO_NEW_PRIVS = 24, 38
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
# struct seccomp_notif is 80 bytes, struct seccomp_notif_resp 24.
NOTIF_RECV = 0xC0502100
NOTIF_SEND = 0xC0182101

libc = ctypes.CDLL(None, use_errno=True)


def fail(text):
    sys.exit(f"unit_sandbox: {text}")


def read_unit(path):
    """The [Service] section's assignments, in order, as (key, value) pairs."""
    pairs, section, pending = [], None, ""
    with open(path, encoding="utf-8") as unit:
        for raw in unit:
            line = pending + raw.strip()
            pending = ""
            if line.endswith("\\"):
                pending = line[:-1] + " "
                continue
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                pairs.append((key.strip(), value.strip()))
    return pairs


def expand(name, seen=None):
    """The system calls of a name or a @set, as `systemd-analyze syscall-filter` lists them."""
    seen = set() if seen is None else seen
    if not name.startswith("@"):
        return {name}
    if name in seen:
        return set()
    seen.add(name)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True,
                            text=True, check=True).stdout
    calls = set()
    for line in listed.splitlines()[1:]:
        item = line.strip()
        if item and not item.startswith("#"):
            calls |= expand(item, seen)
    return calls


def system_call_filter(values):
    """(allow list or None, deny list) from the SystemCallFilter= lines, as systemd combines
    them: the first line decides whether the list allows or denies; an allow list always
    holds @default."""
    allow, deny = None, set()
    for value in values:
        if not value:
            allow, deny = None, set()
            continue
        inverted = value.startswith("~")
        names = set().union(*(expand(n) for n in value.lstrip("~").split()))
        if allow is None and not deny:
            if inverted:
                deny = names
            else:
                allow = names | expand("@default")
        elif allow is not None:
            allow = allow - names if inverted else allow | names
        else:
            deny = deny - names if not inverted else deny | names
    return allow, deny


def family_numbers(names):
    numbers = set()
    for name in names:
        number = getattr(socket, name, None)
        if number is None:
            fail(f"unknown address family {name}")
        numbers.add(int(number))
    return numbers


def mount(source, target, kind, flags, data=None):
    if libc.mount(source.encode() if source else None, target.encode(),
                  kind.encode() if kind else None, flags,
                  data.encode() if data else None) != 0:
        error = ctypes.get_errno()
        fail(f"mount {target}: {os.strerror(error)}")


def mount_points():
    with open("/proc/self/mountinfo", encoding="utf-8") as info:
        return [line.split()[4].encode().decode("unicode_escape") for line in info]


def build_file_system(settings, writable):
    """The mount namespace of the sandbox, made in the child before it gives up root."""
    if libc.unshare(CLONE_NEWNS) != 0:
        fail(f"unshare: {os.strerror(ctypes.get_errno())}")
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    if settings.get("PrivateTmp") in ("yes", "true", "1"):
        for folder in ("/tmp", "/var/tmp"):
            if os.path.isdir(folder):
                mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    if settings.get("ProtectHome") in ("yes", "true", "1"):
        for folder in ("/home", "/root", "/run/user"):
            if os.path.isdir(folder):
                mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY,
                      "mode=000")
    if settings.get("ProtectSystem") == "strict":
        for folder in writable:
            mount(folder, folder, None, MS_BIND)
        kept = tuple(writable) + ("/proc", "/sys", "/dev")
        if settings.get("PrivateTmp") in ("yes", "true", "1"):
            kept += ("/tmp", "/var/tmp")
        for point in mount_points():
            if any(point == k or point.startswith(k.rstrip("/") + "/") for k in kept):
                continue
            # A mount this process may not change (another user namespace's) stays as it is.
            libc.mount(None, point.encode(), None, MS_REMOUNT | MS_BIND | MS_RDONLY, None)
    options = []
    if settings.get("ProtectProc") in ("invisible", "noaccess", "ptraceable"):
        options.append("hidepid=" + settings["ProtectProc"])
    if settings.get("ProcSubset") == "pid":
        options.append("subset=pid")
    if options:
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, ",".join(options))


def drop_privileges(settings, last_capability, writable):
    """Becomes the unit's user with its groups and without capabilities. The --writable folders
    are given to that user first, as systemd gives it the state and runtime folders."""
    if "UMask" in settings:
        os.umask(int(settings["UMask"], 8))
    if "CapabilityBoundingSet" in settings and not settings["CapabilityBoundingSet"]:
        for capability in range(last_capability + 1):
            libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0)
    user = settings.get("User")
    if user:
        try:
            account = pwd.getpwnam(user)
        except KeyError:
            account = pwd.getpwnam("nobody")
        for folder in writable:
            for root, folders, files in os.walk(folder):
                for name in [root] + [os.path.join(root, f) for f in folders + files]:
                    os.lchown(name, account.pw_uid, account.pw_gid)
        groups = [grp.getgrnam(g).gr_gid for g in settings.get("SupplementaryGroups", "").split()]
        os.setgroups(groups)
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        fail("cannot set no_new_privs")


def build_filter(settings, filters):
    """The seccomp filter: allowed calls pass, every other goes to the supervisor (NOTIFY),
    except clone3, which RestrictNamespaces= answers ENOSYS so that the C library falls back to
    clone() (whose flags a filter can see)."""
    allow, _ = system_call_filter(filters)
    if allow is None:
        fail("only a SystemCallFilter= that allows a list is emulated")
    # A call allowed only with some arguments: the allowing conditions (any one suffices).
    conditional = {}
    if settings.get("MemoryDenyWriteExecute") in ("yes", "true", "1"):
        both = PROT_WRITE | PROT_EXEC
        conditional["mmap"] = [[seccomp.Arg(2, seccomp.MASKED_EQ, both, v)]
                               for v in (0, PROT_WRITE, PROT_EXEC)]
        for call in ("mprotect", "pkey_mprotect"):
            conditional[call] = [[seccomp.Arg(2, seccomp.MASKED_EQ, PROT_EXEC, 0)]]
        conditional["shmat"] = [[seccomp.Arg(2, seccomp.MASKED_EQ, SHM_EXEC, 0)]]
    families = settings.get("RestrictAddressFamilies")
    if families and not families.startswith("~"):
        conditional["socket"] = [[seccomp.Arg(0, seccomp.EQ, f)]
                                 for f in sorted(family_numbers(families.split()))]
    restrict_namespaces = settings.get("RestrictNamespaces") in ("yes", "true", "1")
    if restrict_namespaces:
        conditional["clone"] = [[seccomp.Arg(0, seccomp.MASKED_EQ, CLONE_NEW_ANY, 0)]]
        allow = allow - {"unshare", "setns"}
    program_filter = seccomp.SyscallFilter(defaction=seccomp.NOTIFY)
    for call in sorted(allow):
        if seccomp.resolve_syscall(seccomp.Arch.NATIVE, call) < 0:
            continue  # a name this architecture does not have
        if restrict_namespaces and call == "clone3":
            program_filter.add_rule(seccomp.ERRNO(errno.ENOSYS), call)
        elif call in conditional:
            for conditions in conditional[call]:
                program_filter.add_rule(seccomp.ALLOW, call, *conditions)
        else:
            program_filter.add_rule(seccomp.ALLOW, call)
    return program_filter


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    options, program = args[:args.index("--")], args[args.index("--") + 1:]
    writable, denied_path, unit = [], None, None
    i = 0
    while i < len(options):
        if options[i] == "--writable":
            writable.append(os.path.realpath(options[i + 1]))
            i += 2
        elif options[i] == "--denied":
            denied_path = options[i + 1]
            i += 2
        else:
            unit = options[i]
            i += 1
    if unit is None or not program:
        sys.exit(__doc__)
    pairs = read_unit(unit)
    settings = {}
    filters = []
    for key, value in pairs:
        if key == "SystemCallFilter":
            filters.append(value)
        elif key == "Environment":
            for assignment in shlex.split(value):
                name, _, text = assignment.partition("=")
                os.environ[name] = text
        else:
            settings[key] = value  # the last assignment holds
    refusal = getattr(errno, settings.get("SystemCallErrorNumber", ""), errno.EPERM)
    if settings.get("SystemCallArchitectures", "native") != "native":
        fail("only SystemCallArchitectures=native is emulated")
    with open("/proc/sys/kernel/cap_last_cap", encoding="ascii") as last:
        last_capability = int(last.read())
    program_filter = build_filter(settings, filters)
    denied = open(denied_path, "a", encoding="utf-8") if denied_path else sys.stderr

    parent_end, child_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    child = os.fork()
    if child == 0:
        try:
            parent_end.close()
            build_file_system(settings, writable)
            drop_privileges(settings, last_capability, writable)
            program_filter.load()
            socket.send_fds(child_end, [b"fd"], [program_filter.get_notify_fd()])
            child_end.close()
            os.execvp(program[0], program)
        except BaseException as error:  # pylint: disable=broad-except
            print(f"unit_sandbox: {error}", file=sys.stderr)
            os._exit(127)
    child_end.close()
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _: os.kill(child, n))
    received = socket.recv_fds(parent_end, 16, 1)
    if received[1]:
        supervise(received[1][0], refusal, denied)
    _, status = os.waitpid(child, 0)
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


def supervise(notify_fd, refusal, denied):
    """Answers the refused calls until no process of the sandbox is left."""
    poller = select.poll()
    poller.register(notify_fd, select.POLLIN)
    while True:
        events = poller.poll()
        if any(event & (select.POLLHUP | select.POLLERR) for _, event in events):
            return
        request = bytearray(80)
        try:
            fcntl.ioctl(notify_fd, NOTIF_RECV, request)
        except OSError:
            continue  # the caller went meanwhile
        ident, pid, _, number, _, _ = struct.unpack_from("QIIiIQ", request)
        arguments = struct.unpack_from("6Q", request, 32)
        name = seccomp.resolve_syscall(seccomp.Arch.NATIVE, number).decode()
        answer = errno.EAFNOSUPPORT if name == "socket" else refusal
        print(f"refused {name}({', '.join(hex(a) for a in arguments[:3])}) in {pid}: "
              f"{errno.errorcode[answer]}", file=denied, flush=True)
        try:
            fcntl.ioctl(notify_fd, NOTIF_SEND, struct.pack("QqiI", ident, 0, -answer, 0))
        except OSError:
            pass


if __name__ == "__main__":
    main()
