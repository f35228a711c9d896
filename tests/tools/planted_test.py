#!/usr/bin/env python3
"""What an installer finds on disk that it did not write, judged as hostile:
journals planted in the target, a link or FIFO where /LOG= names its file,
a volume longer than its record, a script that claims more than an install
takes, the private folders of killed runs in TMPDIR; run as processes
against real installers.
Cases planted by another user need root (they run as nobody then).

Run by ctest with the paths of instkit_test.py: planted_test.py --instkit P ... [CLASS[.METHOD]...]
"""
import os
import pwd
import random
import resource
import shutil
import subprocess
import sys
import time

import instkit_test
from instkit_test import Case, tree, write
from transaction_test import Crafted

JOURNAL = ".instkit-journal"


def snapshot(root):
    """Every entry beneath root, links and all, with its kind, owner and bytes."""
    found = {}
    for here, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(here, name)
            st = os.lstat(p)
            data = None
            if os.path.islink(p):
                data = os.readlink(p)
            elif os.path.isfile(p):
                with open(p, "rb") as f:
                    data = f.read()
            found[os.path.relpath(p, root)] = (st.st_mode, st.st_uid, st.st_nlink, data)
    return found


class JournalTest(Case):
    """A journal in the target that the installer did not write, or that
    names anything but what a tree of its own writes, is not obeyed: result
    4, the journal named with the cause, nothing anywhere changed."""

    def setUp(self):
        super().setUp()
        # A user's folder (/srv/app) that root installs into, beside root's
        # own private folders that the user cannot reach.
        self.target = self.path("srv", "app")
        write(os.path.join(self.target, "mine"), b"the user's file\n")
        write(self.path("root", "x", "victim"), b"root's file\n")
        write(self.path("root", "x", "keepdir", "inner"), b"root's folder\n")
        write(self.path("srv", "jv", "secret.txt"), b"root's secret\n")
        for private in ("root", "root/x", "srv/jv"):
            os.chmod(self.path(private), 0o700)
        self.installer = self.build("setup", source=self.small_source())
        self.nobody = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        if self.nobody:
            os.chmod(self.dir, 0o711)
            os.chmod(self.path("srv"), 0o711)
            os.chown(self.target, self.nobody.pw_uid, self.nobody.pw_gid)
            os.chown(os.path.join(self.target, "mine"), self.nobody.pw_uid, self.nobody.pw_gid)

    def small_source(self):
        src = self.path("small")
        write(os.path.join(src, "a.txt"), b"new a\n")
        return src

    def plant(self, planter, text):
        """The journal `text` as `planter`: "nobody" (root only) or "self"."""
        journal = os.path.join(self.target, JOURNAL)
        if planter == "self":
            write(journal, text)
            return
        if not self.nobody:
            self.skipTest("planting as another user needs root")
        subprocess.run(["setpriv", "--reuid=%d" % self.nobody.pw_uid, "--regid=%d" % self.nobody.pw_gid,
                        "--clear-groups", "--", "sh", "-c", 'cat > "$1"', "sh", journal],
                       input=text, check=True)

    def assertRefused(self, cause):
        everything = snapshot(self.dir)
        r = self.install(self.installer, self.target, "/S", expect=4)
        self.assertIn(b'the journal "%s/%s" is not obeyed: ' % (self.target.encode(), JOURNAL.encode()),
                      r.stderr)
        self.assertIn(cause, r.stderr)
        self.assertIn(b"remove the journal", r.stderr)
        self.assertEqual(snapshot(self.dir), everything, "a refused journal changed something")

    def test_planted_journals_are_not_obeyed(self):
        """The attacks of a planted journal: names that leave the target,
        absolute names, temporaries and backups of any shape. Planted by
        another user, the owner refuses it; written by the installing user,
        every name is judged."""
        here = self.dir
        cases = [
            # label, journal text, what the judge says
            ("a user's file moved into root's folder",
             "rename \tmine\t../../root/x/planted\t\t-1\ncommit\n",
             b'line 2 names "../../root/x/planted", which is no name of an entry'),
            ("a root file deleted", "rename \tnope\t../../root/x/victim\t\t5\ncommit\nrollback\n",
             b'line 2 names "../../root/x/victim"'),
            ("a whole folder deleted", "rename \t../../root/x/keepdir\tx\t\t5\ncommit\nrollback\n",
             b'line 2 names "../../root/x/keepdir", which is no temporary name'),
            ("absolute names", "rename \tnope\t%s/root/x/victim\t\t5\ncommit\nrollback\n" % here,
             b'line 2 names "%s/root/x/victim"' % here.encode()),
            ("an absolute folder", "rename %s/root/x\t.victim.5.0.part\tvictim\t\t5\ncommit\nrollback\n"
             % here, b"which is no folder beneath the target"),
            ("a folder above", "rename ../../root/x\t.victim.5.0.part\tvictim\t\t5\ncommit\nrollback\n",
             b"which is no folder beneath the target"),
            ("a backup outside", "rename \t.a.txt.5.0.part\ta.txt\t../jv/secret.txt\t5\ncommit\ndone\n",
             b'line 2 names "../jv/secret.txt", which is no name this installer moves "a.txt" aside to'),
            ("a temporary of another entry's shape",
             "rename \t.mine.5.0.part\ta.txt\t\t5\ncommit\nrollback\n",
             b'which is no temporary name this installer gives "a.txt"'),
            ("a temporary of another process", "rename \t.mine.6.0.part\tmine\t\t5\ncommit\nrollback\n",
             b"no temporary name"),
            ("temporaries in a folder outside", "temps ../../root/x\n",
             b"which is no folder beneath the target"),
            ("a line of no kind", "remove ../../root/x\n", b"line 2 is not one this installer writes"),
            ("out of order", "commit\nrename \t.mine.5.0.part\tmine\t\t5\n", b"line 3 is out of the order"),
            ("the journal itself", "rename \t.%s.5.0.part\t%s\t\t5\ncommit\nrollback\n" % (JOURNAL, JOURNAL),
             b"no name of an entry"),
            ("not a journal", None, b"it does not begin as a journal"),
        ]
        for label, text, judged in cases:
            for planter in ("nobody", "self"):
                with self.subTest(label, planter=planter):
                    self.plant(planter, b"instkit-journal 1 5\n" + text.encode() if text
                               else b"#!/bin/sh\nrm -rf /")
                    try:
                        if planter == "nobody":
                            self.assertRefused(b"it belongs to user %d, not to user 0 who runs this "
                                               b"installer, nor to root" % self.nobody.pw_uid)
                        else:
                            self.assertRefused(judged)
                    finally:
                        os.remove(os.path.join(self.target, JOURNAL))
        # Nothing planted: the install goes on as ever.
        self.install(self.installer, self.target, "/S")
        self.assertEqual(tree(self.target)["a.txt"], b"new a\n")

    def test_a_folder_reached_through_a_link_is_not_obeyed(self):
        """A journal of the right shapes whose folder is a link out of the target."""
        os.symlink(self.path("root", "x"), os.path.join(self.target, "lnk"))
        # Its last line cut short too: a refused journal keeps even that.
        write(os.path.join(self.target, JOURNAL),
              b"instkit-journal 1 5\nrename lnk\t.victim.5.0.part\tvictim\t\t5\ncommit\nroll")
        self.assertRefused(b'it names the folder "lnk", which is a symbolic link')

    def test_a_journal_that_is_no_file_of_its_own(self):
        """A FIFO, a link, a folder, or a hard link to another file in the
        journal's place: refused for what it is, never opened through nor
        written (where fs.protected_hardlinks is 0, anyone can make the link)."""
        victim = self.path("root", "x", "victim")
        cases = [
            ("a FIFO", os.mkfifo, b"it is a FIFO, a socket or a device, not a file"),
            ("a link", lambda j: os.symlink(victim, j), b"it is a symbolic link, not a file"),
            ("a folder", os.mkdir, b"it is a folder, not a file"),
            ("a hard link", lambda j: os.link(victim, j),
             b"it has 2 names (hard links): writing it would change a file elsewhere"),
        ]
        for label, make, cause in cases:
            with self.subTest(label):
                journal = os.path.join(self.target, JOURNAL)
                make(journal)
                try:
                    self.assertRefused(cause)
                finally:
                    (os.rmdir if label == "a folder" else os.remove)(journal)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"root's file\n")

    def test_a_journal_of_its_own_cut_short_is_still_obeyed(self):
        """The judge passes what a tree writes: a commit cut short by a kill
        after its renames began, with a line cut short at its end."""
        write(os.path.join(self.target, "docs", ".guide.txt.5.1.part"), b"new guide\n")
        write(os.path.join(self.target, "docs", ".guide.txt.5.2.old"), b"old guide\n")
        write(os.path.join(self.target, ".new.5.3.part", "inner.txt"), b"new folder\n")
        write(os.path.join(self.target, JOURNAL),
              b"instkit-journal 1 5\ntemps \ntemps docs\n"
              b"rename docs\t.guide.txt.5.1.part\tguide.txt\t.guide.txt.5.2.old\t10\n"
              b"rename \t.new.5.3.part\tnew\t\t-2\ncommit\nrollb")
        r = self.install(self.installer, self.target, "/S")
        self.assertIn(b"by process 5 was cut short: its commit of 2 entries is now finished", r.stderr)
        got = tree(self.target)
        self.assertEqual(got["docs/guide.txt"], b"new guide\n")
        self.assertEqual(got["new/inner.txt"], b"new folder\n")
        self.assertEqual(sorted(n for n in got if ".5." in n), [])
        # Killed while it wrote its renames: no commit mark, so no rename
        # began; only its temporaries go, the rename line cut short with them.
        write(os.path.join(self.target, ".b.txt.6.0.part"), b"half\n")
        write(os.path.join(self.target, JOURNAL),
              b"instkit-journal 1 6\ntemps \nrename \t.b.txt.6.0.part\tb.txt\t\t5\nrename \t.c")
        before = {n: d for n, d in tree(self.target).items() if ".6." not in n and n != JOURNAL}
        r = self.install(self.installer, self.target, "/S")
        self.assertIn(b"by process 6 was cut short: its temporary files and new folders are removed",
                      r.stderr)
        got = tree(self.target)
        self.assertEqual(sorted(n for n in got if ".6." in n), [])
        self.assertEqual({n: got[n] for n in before if n != "a.txt"},
                         {n: d for n, d in before.items() if n != "a.txt"})


class NamedLogTest(Case):
    """/LOG=FILE in a folder that others can write: the name is never
    followed and only a new name or a regular file of its own is written."""

    def test_a_log_name_that_is_no_file_of_its_own_is_refused(self):
        installer = self.build("setup", source=self.path("small"))
        precious = self.path("lv", "precious")
        write(precious, b"precious\n")
        shared = self.path("shared")
        os.makedirs(shared, mode=0o1777)
        log = os.path.join(shared, "install.log")
        cases = [
            ("a link", lambda: os.symlink(precious, log), b"it is a symbolic link, which is never followed"),
            ("a dangling link", lambda: os.symlink(self.path("lv", "new"), log),
             b"it is a symbolic link, which is never followed"),
            ("a hard link", lambda: os.link(precious, log),
             b"it has 2 names (hard links): writing it would change a file elsewhere"),
            ("a FIFO", lambda: os.mkfifo(log), b"it is not a regular file"),
        ]
        for label, make, why in cases:
            with self.subTest(label):
                make()
                r = self.run_cmd([installer, "/S", "/LOG=" + log, "/D=" + self.path("target")], timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr.decode())
                self.assertIn(b'the log file "%s" is refused: %s' % (log.encode(), why), r.stderr)
                self.assertFalse(os.path.exists(self.path("target")))
                self.assertFalse(os.path.exists(self.path("lv", "new")))
                os.remove(log)
        with open(precious, "rb") as f:
            self.assertEqual(f.read(), b"precious\n")
        # A regular file of its own is cut and written; a new name is made.
        write(log, b"an older log, longer than the new one will be " * 1000)
        for _ in ("there", "new"):
            self.run_cmd([installer, "/S", "/LOG=" + log, "/D=" + self.path("target")])
            with open(log, "rb") as f:
                text = f.read()
            self.assertIn(b"result 0", text)
            self.assertNotIn(b"older log", text)
            os.remove(log)

    def setUp(self):
        super().setUp()
        write(self.path("small", "a.txt"), b"a\n")


class LongVolumeTest(Case):
    def test_a_volume_longer_than_its_record_is_named_so(self):
        """Bytes appended to a volume but the last would be read as the next
        volume's: the installer and instkit verify say which volume is longer
        than recorded (result 3), not that it ends early."""
        # Volumes a little larger than the first one's fixed part, whatever
        # the launcher and engine weigh: three of them.
        write(self.path("probe-source", "x"), b"x")
        step = os.path.getsize(self.build("probe", source=self.path("probe-source"))) + 16384
        src = self.path("vsource")
        write(os.path.join(src, "big.bin"), random.Random(4).randbytes(2 * step))
        write(os.path.join(src, "a.txt"), b"a\n")
        installer = self.build("setup", "--volume-size", str(step), source=src)
        self.assertTrue(os.path.exists(installer + ".3"))
        for volume, name in ((1, installer), (2, installer + ".2")):
            with self.subTest(volume=volume):
                size = os.path.getsize(name)
                with open(name, "ab") as f:
                    f.write(b"\0" * 1000)
                said = b"volume %d holds %d bytes, more than the %d that the installer records" % (
                    volume, size + 1000, size)
                for switches in (["/S", "/D=" + self.path("target")], ["/S", "/CHECK"]):
                    r = self.run_cmd([installer, *switches])
                    self.assertEqual(r.returncode, 3, r.stderr.decode())
                    self.assertIn(b'"big.bin": ' + said, r.stderr)
                    self.assertNotIn(b"ends early", r.stderr)
                self.assertFalse(os.path.exists(self.path("target")))
                r = self.instkit("verify", installer, expect=2)
                self.assertIn(b"holds %d bytes, more than the %d that the installer records"
                              % (size + 1000, size), r.stderr)
                os.truncate(name, size)
        self.run_cmd([installer, "/S", "/D=" + self.path("target")], check=True)


class ClaimsTest(Crafted):
    """A script that names more than an install takes is refused as it is
    read, before memory grows with what it claims."""

    def test_too_many_entries_or_too_long_a_name_is_refused_early(self):
        deep = "/".join(["a"] * 19000) + "/f"
        cases = [
            ("a million and one folders", [], ["d%07d" % i for i in range(1000001)],
             b"line 1000005: more than 1000000 entries (folders, files and links), the most an "
             b"installer takes"),
            ("a 19,000-level name", [(deep, b"x")], [],
             b"line 5: a name of 38001 bytes, longer than the 32767 an installer takes"),
        ]
        for label, files, dirs, said in cases:
            with self.subTest(label):
                installer = self.craft("setup", files, dirs)
                target = self.path("target")
                before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                r = self.install(installer, target, "/S", expect=1)
                self.assertIn(said, r.stderr)
                self.assertFalse(os.path.exists(target))
                # Peak of all children so far: only when this one set it.
                peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
                self.assertTrue(peak == before or peak < 300 * 1024, "peak %d KB" % peak)
        # Within the limits, a deep name installs, its folders with it.
        name = "/".join(["a"] * 400) + "/f"
        self.install(self.craft("setup", [(name, b"deep\n")]), self.path("target"), "/S")
        with open(self.path("target", name), "rb") as f:
            self.assertEqual(f.read(), b"deep\n")


class StaleFolderTest(Case):
    """The private folders that killed installers left in TMPDIR go when the
    next installer of the same user starts; nothing else there does."""

    def test_only_folders_of_processes_that_are_gone_are_removed(self):
        write(self.path("small", "a.txt"), b"a\n")
        installer = self.build("setup", source=self.path("small"))
        dead = subprocess.Popen(["true"])
        dead.wait()
        with open("/proc/self/stat") as f:
            own_start = int(f.read().rsplit(")", 1)[1].split()[19])
        space = os.stat("/proc/self/ns/pid").st_ino
        old = 1000  # seconds: past the few minutes a folder is kept
        cases = [
            # name, record (pid, start, namespace) or None, age, kept
            ("instkit-GoneGoneGone", (dead.pid, 1, space), old, False),
            ("instkit-ReusedReused", (os.getpid(), own_start + 1, space), old, False),
            ("instkit-LivingLiving", (os.getpid(), own_start, space), old, True),
            ("instkit-RecentRecent", (dead.pid, 1, space), 0, True),
            ("instkit-NoRecordHere", None, old, True),
            ("instkit-OtherSpaceNs", (dead.pid, 1, space + 1), old, True),
        ]
        if os.geteuid() == 0:
            cases.append(("instkit-OtherUserOne", (dead.pid, 1, space), old, True))
        for name, record, age, _ in cases:
            folder = os.path.join(self.tmp, name)
            write(os.path.join(folder, "PNQ1A2B.TMP"), b"an engine\n")
            if record:
                write(os.path.join(folder, ".owner"), b"%d %d %d\n" % record)
                then = time.time() - age
                os.utime(os.path.join(folder, ".owner"), (then, then))
            os.chmod(folder, 0o700)
            if name == "instkit-OtherUserOne":
                for p in (folder, os.path.join(folder, ".owner"), os.path.join(folder, "PNQ1A2B.TMP")):
                    os.chown(p, pwd.getpwnam("nobody").pw_uid, -1)
        # A link in TMPDIR to a stale folder elsewhere is not followed.
        elsewhere = self.path("elsewhere")
        shutil.copytree(os.path.join(self.tmp, "instkit-GoneGoneGone"), elsewhere)
        os.symlink(elsewhere, os.path.join(self.tmp, "instkit-LinkLinkLink"))
        before = snapshot(elsewhere)
        self.install(installer, self.path("target"), "/S")
        left = sorted(os.listdir(self.tmp))
        self.assertEqual(left, sorted([c[0] for c in cases if c[3]] + ["instkit-LinkLinkLink"]))
        for name in left:
            if name != "instkit-LinkLinkLink":
                self.assertIn("PNQ1A2B.TMP", os.listdir(os.path.join(self.tmp, name)), name)
        self.assertEqual(snapshot(elsewhere), before)


GROUPS = ((JournalTest, "end-to-end"), (NamedLogTest, "end-to-end"), (LongVolumeTest, "end-to-end"),
          (ClaimsTest, "end-to-end"), (StaleFolderTest, "end-to-end"))

if __name__ == "__main__":
    sys.exit(instkit_test.main(GROUPS))
