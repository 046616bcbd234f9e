#!/usr/bin/python3
"""Measures the launcher against the limits of this machine and against a peer.

Run by bench/bench.sh after the product and the bench programs are built and
while a persistent wineserver serves the bench's own Wine prefix:

    bench/run.py BUILD_DIR

It makes (or reuses) the application trees, packs each with the product's
packer and with the peer, times every contender in one run with several
repetitions, and writes bench/results.md, bench/results.png and
BUILD_DIR/bench/results.json.
"""

import hashlib
import json
import os
import platform
import re
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent

# Repetitions per tree: the large trees cost half a minute per peer run.
TREES = [("small", 7), ("medium", 5), ("large", 3), ("real", 3)]
# Wine's own PE files: the real tree.
REAL_SOURCE = Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
MAIN_MODULE = "bench_app.dll"
START_PROGRAM = "bench_start.exe"
# What the bench application and the peer's trivial program return.
APP_EXIT_CODE = 42
PEER_METHODS = ["lzma", "zlib"]
# The packer's levels compared on the medium tree; 12 is the packer's default.
DEFAULT_LEVEL = 12
SWEEP_LEVELS = [3, 9, 12, 15, 16, 17, 19]
SWEEP_TREE = "medium"
# The pack's cost beyond compression alone, in turns of both, on this tree.
PACK_COST_TREE = "small"
PACK_COST_RUNS = 9
MEBIBYTE = 1 << 20
# Cache mode unpacks into its default folder, %LOCALAPPDATA%\onefile\ and
# the product (the main module's name), which the bench empties before each
# first run.
CACHE_PRODUCT = Path(MAIN_MODULE).stem
# Lets the disk settle between runs so that one run's write-back does not
# land in the next.
SETTLE_SECONDS = 0.3
# The pause after a complete cache is removed, before the next measured run.
CACHE_QUIET_SECONDS = 2
# Old builds placed beside a complete cache for a later run to find: copies
# of its folder under another version and identifier, one used an hour
# before the other, so that the run keeps the more recent and removes the
# older. The record holds the identifier after its eight-byte magic.
OLD_BUILDS = {"kept": ("0.9.0.0", 0x0B0B0B0B0B0B0B0B, 3600), "removed": ("0.8.0.0", 0x0A0A0A0A0A0A0A0A, 7200)}
CACHE_RECORD = ".onefile-complete"
CACHE_FOLDER = re.compile(r".*-[0-9a-f]{16}")
# How often the memory of the launcher's parent process is read.
MEMORY_SAMPLE_SECONDS = 0.002

FRAME_MAGIC = b"\x28\xb5\x2f\xfd"
# The frame header descriptor asks for the content checksum, whose four bytes
# follow the last block; executables packed before it carry 0x00 instead.
FRAME_CHECKSUM_FLAG = 0x04
FRAME_CHECKSUM_SIZE = 4
# A window of 2^27 for the one frame of an application, 2^24 for each of
# the two frames of a large one.
ATTACHED_START = re.compile(re.escape(b"KAY" + FRAME_MAGIC) + b"[\x00\x04][\x88\x70]")
TRAILER_SIZE = 10


def log(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)


class Bench:
    def __init__(self, build):
        self.build = build
        self.work = build / "bench"
        self.packer = build / "bin" / "onefile"
        self.tools = self.work / "win"
        self.make_tree = self.work / "host" / "make_tree"
        self.compress_stream = self.work / "host" / "compress_stream"
        self.stub = build / "lib" / "onefile" / "launcher_stub.exe"
        self.trees = self.work / "trees"
        self.out = self.work / "out"
        self.peer_cache = self.work / "peer"
        self.stamp = self.work / "stamp"
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.work / "wineprefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "ONEFILE_BENCH_STAMP": windows_path(self.stamp),
        })
        self.temp = None  # the Windows %TEMP%, as a host path and as Wine shows it
        self.temp_windows = None
        self.cache = None  # the cache mode's folder for the bench application, a host path
        self.results = {"trees": {}, "sizes": {}, "pack": {}, "runs": {}, "memory": {}, "levels": [],
                        "cache": {}}

    # ----- helpers -----------------------------------------------------

    def wine(self, program, *arguments):
        return ["wine", str(program), *[str(a) for a in arguments]]

    def windows_text(self, variable):
        """What a Windows environment variable holds, and the host path of
        that folder. Wine's cmd may end with a status other than 0 after an
        echo, so its output is what counts."""
        text = subprocess.run(self.wine("cmd", "/c", f"echo {variable}"), env=self.env, capture_output=True,
                              text=True).stdout.strip()
        if not text or text == variable:
            raise RuntimeError(f"Wine's cmd does not show {variable}")
        host = subprocess.run(["winepath", "-u", text], env=self.env, capture_output=True, text=True,
                              check=True).stdout.strip()
        return text, host

    def find_temp(self):
        self.temp_windows, host = self.windows_text("%TEMP%")
        self.temp = Path(host)
        self.cache = Path(self.windows_text("%LOCALAPPDATA%")[1]) / "onefile" / CACHE_PRODUCT

    def settle(self):
        os.sync()
        time.sleep(SETTLE_SECONDS)

    def leftovers(self, before):
        """Removes and returns what a run left in %TEMP%."""
        left = sorted(set(os.listdir(self.temp)) - before)
        for name in left:
            path = self.temp / name
            if path.is_dir():
                shutil.rmtree(path, ignore_errors=True)
            else:
                path.unlink(missing_ok=True)
        return left

    # ----- trees -------------------------------------------------------

    def make_trees(self):
        self.trees.mkdir(parents=True, exist_ok=True)
        generator_hash = file_hash(self.make_tree)
        for name, _ in TREES:
            tree = self.trees / name
            stamp_file = self.trees / f"{name}.stamp"
            if name == "real":
                wanted = real_listing()
            else:
                wanted = generator_hash
            if not tree.exists() or not stamp_file.exists() or stamp_file.read_text() != wanted:
                log(f"making the {name} tree")
                shutil.rmtree(tree, ignore_errors=True)
                if name == "real":
                    tree.mkdir()
                    for source in sorted(REAL_SOURCE.iterdir()):
                        if source.is_file():
                            shutil.copyfile(source, tree / source.name)
                else:
                    subprocess.run([self.make_tree, name, tree], check=True)
                stamp_file.write_text(wanted)
            # The main module is the bench's current build in every tree.
            shutil.copyfile(self.tools / MAIN_MODULE, tree / MAIN_MODULE)
            files = [p for p in tree.rglob("*") if p.is_file()]
            directories = [p for p in tree.rglob("*") if p.is_dir()]
            self.results["trees"][name] = {
                "files": len(files),
                "directories": len(directories),
                "depth": max((len(p.relative_to(tree).parts) for p in directories), default=0),
                "bytes": sum(p.stat().st_size for p in files),
            }

    # ----- packing -----------------------------------------------------

    def pack(self, tree, output, level=DEFAULT_LEVEL, options=()):
        """Packs tree; returns the wall time and the processor time."""
        return timed_run([self.packer, "pack", tree, "-o", output, "--main", MAIN_MODULE, "--level", str(level),
                          *options])

    def prepare_ours(self, name):
        out = self.out / name
        out.mkdir(parents=True, exist_ok=True)
        exe = out / "onefile.exe"
        log(f"packing the {name} tree")
        pack_seconds, pack_cpu = self.pack(self.trees / name, exe)
        frame = extract_frames(exe)
        (out / "payload.zst").write_bytes(frame)
        listing = subprocess.run([self.packer, "list", exe], capture_output=True, check=True).stdout
        (out / "list.txt").write_bytes(listing)
        (out / "onefile-no-checksum.exe").write_bytes(without_checksum(exe.read_bytes()))
        self.pack(self.trees / name, out / "cache.exe", options=("--cache",))
        stream_bytes = sum(int(line.split(b"\t", 1)[0]) for line in listing.splitlines() if line)
        subprocess.run(["tar", "--zstd", "-cf", out / "tree.tar.zst", "-C", self.trees / name, "."], check=True)
        self.results["pack"].setdefault(name, {}).update({"onefile": pack_seconds, "onefile-cpu": pack_cpu})
        self.results["sizes"][name] = {
            "onefile_exe": exe.stat().st_size,
            "onefile_payload": len(frame),
            "onefile_stub": exe.stat().st_size - (len(frame) + len(b"KAY") + TRAILER_SIZE),
            "content_bytes": stream_bytes,
        }

    def peer_script(self, tree, method, output):
        # The peer's documented script commands only: a silent wrapper that
        # unpacks into $PLUGINSDIR, runs the program from outside the tree
        # (a working directory inside it would keep the tree alive under
        # Wine), passes the exit code on, and removes $PLUGINSDIR on exit.
        # No CRC check of its own file, as the launcher makes none either.
        return "\n".join([
            "Unicode true",
            "Target amd64-unicode",
            f"SetCompressor /SOLID {method}",
            "CRCCheck off",
            "SilentInstall silent",
            "RequestExecutionLevel user",
            'Name "bench"',
            f'OutFile "{output}"',
            "Section",
            "  InitPluginsDir",
            '  SetOutPath "$PLUGINSDIR"',
            f'  File "{self.tools / START_PROGRAM}"',
            f'  File /r "{tree}/*"' if tree else "",
            '  SetOutPath "$TEMP"',
            f"  ExecWait '\"$PLUGINSDIR\\{START_PROGRAM}\"' $0",
            "  SetErrorLevel $0",
            "SectionEnd",
            "",
        ])

    def build_peer(self, name, method, content_hash):
        """Builds the peer, or reuses the one built from the same inputs
        together with the build time measured then: a lzma build of a large
        tree takes the peer about ten minutes."""
        self.peer_cache.mkdir(parents=True, exist_ok=True)
        exe = self.peer_cache / f"{name}-{method}.exe"
        record_file = self.peer_cache / f"{name}-{method}.json"
        tree = self.trees / name if name != "empty" else None
        script = self.peer_script(tree, method, exe)
        key = hashlib.sha256()
        for part in (script, makensis_version(), file_hash(self.tools / START_PROGRAM), content_hash):
            key.update(part.encode() + b"\0")
        key = key.hexdigest()
        if record_file.exists() and exe.exists():
            record = json.loads(record_file.read_text())
            if record["key"] == key and record["size"] == exe.stat().st_size:
                record["cached"] = True
                return exe, record
        log(f"building the peer ({method}) for the {name} tree")
        script_file = self.peer_cache / f"{name}-{method}.nsi"
        script_file.write_text(script)
        exe.unlink(missing_ok=True)
        seconds, cpu = timed_run(["makensis", "-V1", script_file])
        record = {"key": key, "seconds": seconds, "cpu": cpu, "size": exe.stat().st_size,
                  "built": time.strftime("%Y-%m-%d %H:%M"), "load": os.getloadavg()[0]}
        record_file.write_text(json.dumps(record))
        record["cached"] = False
        return exe, record

    def prepare_peers(self, name):
        empty = {method: self.build_peer("empty", method, "")[1]["size"] for method in PEER_METHODS}
        content_hash = tree_hash(self.trees / name)
        for method in PEER_METHODS:
            _, record = self.build_peer(name, method, content_hash)
            self.results["pack"][name][f"nsis-{method}"] = record["seconds"]
            self.results["pack"][name][f"nsis-{method}-cpu"] = record["cpu"]
            self.results["pack"][name][f"nsis-{method}-load"] = record["load"]
            self.results["pack"][name][f"nsis-{method}-cached"] = record["cached"]
            self.results["pack"][name][f"nsis-{method}-built"] = record["built"]
            self.results["sizes"][name][f"nsis-{method}_exe"] = record["size"]
            # What the tree adds to a wrapper that carries only the program.
            self.results["sizes"][name][f"nsis-{method}_payload"] = record["size"] - empty[method]

    def measure_stub(self):
        tree = self.work / "empty-tree"
        shutil.rmtree(tree, ignore_errors=True)
        tree.mkdir(parents=True)
        shutil.copyfile(self.tools / MAIN_MODULE, tree / MAIN_MODULE)
        exe = self.out / "empty.exe"
        self.out.mkdir(parents=True, exist_ok=True)
        self.pack(tree, exe)
        frame = extract_frames(exe)
        self.results["sizes"]["empty"] = {
            "onefile_exe": exe.stat().st_size,
            "onefile_payload": len(frame),
            "onefile_stub": exe.stat().st_size - (len(frame) + len(b"KAY") + TRAILER_SIZE),
            "main_module": (tree / MAIN_MODULE).stat().st_size,
            "stub_file": self.stub.stat().st_size,
        }
        return exe

    def measure_pack_cost(self):
        """A whole pack of the tree against compressing its payload stream
        alone with the packer's settings, in turns, medians of each."""
        name = PACK_COST_TREE
        out = self.out / name
        stream = out / "stream.bin"
        subprocess.run(["zstd", "-d", "-q", "-f", out / "payload.zst", "-o", stream], check=True)
        log(f"timing the pack of the {name} tree against compression alone")
        packs, compressions = [], []
        for _ in range(PACK_COST_RUNS):
            packs.append(self.pack(self.trees / name, out / "again.exe")[0])
            compressions.append(
                timed_run([self.compress_stream, str(DEFAULT_LEVEL), stream, out / "again.zst"])[0])
        self.results["pack_cost"] = {
            "tree": name, "runs": PACK_COST_RUNS, "stream_bytes": stream.stat().st_size,
            "pack": statistics.median(packs), "compress": statistics.median(compressions),
            "pack_min": min(packs), "compress_min": min(compressions),
        }
        for leftover in (stream, out / "again.exe", out / "again.zst"):
            leftover.unlink()

    # ----- runs --------------------------------------------------------

    def run_application(self, exe):
        """One run of a wrapper whose application notes its start: seconds
        to the start and to the exit, and what it left in %TEMP%."""
        self.stamp.unlink(missing_ok=True)
        before = set(os.listdir(self.temp))
        self.settle()
        launched = time.time_ns()
        start = time.perf_counter_ns()
        status = subprocess.run(self.wine(exe), env=self.env, cwd=self.work, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        ended = time.perf_counter_ns()
        if status != APP_EXIT_CODE:
            raise RuntimeError(f"{exe} ended with {status}, not {APP_EXIT_CODE}")
        started = int(self.stamp.read_text())
        left = self.leftovers(before)
        return {"start": (started - launched) / 1e9, "exit": (ended - start) / 1e9, "left": left}

    def run_write_limit(self, name, mode):
        target = f"{self.temp_windows}\\bench_limit"
        before = set(os.listdir(self.temp))
        self.settle()
        start = time.perf_counter_ns()
        result = subprocess.run(self.wine(self.tools / "write_limit.exe", windows_path(self.out / name / "list.txt"),
                                          target, mode),
                                env=self.env, capture_output=True, text=True)
        ended = time.perf_counter_ns()
        fields = parse_fields(result.stdout)
        if result.returncode != 0 or "write_ns" not in fields:
            raise RuntimeError(f"write_limit {mode} failed: {result.stdout.strip()}")
        self.leftovers(before)
        return {"wall": (ended - start) / 1e9, "write": fields["write_ns"] / 1e9, "delete": fields["delete_ns"] / 1e9}

    def run_decode_limit(self, frame):
        self.settle()
        start = time.perf_counter_ns()
        result = subprocess.run(self.wine(self.tools / "decode_limit.exe", windows_path(frame)), env=self.env,
                                capture_output=True, text=True)
        ended = time.perf_counter_ns()
        fields = parse_fields(result.stdout)
        if result.returncode != 0 or "decode_ns" not in fields:
            raise RuntimeError(f"decode_limit failed: {result.stdout.strip()}")
        return {"wall": (ended - start) / 1e9, "decode": fields["decode_ns"] / 1e9}

    def run_native_decode(self, frame):
        self.settle()
        start = time.perf_counter_ns()
        subprocess.run(["zstd", "-d", "-q", "-c", "--long=27", frame], check=True, stdout=subprocess.DEVNULL)
        return {"wall": (time.perf_counter_ns() - start) / 1e9}

    def run_native_tar(self, name):
        target = self.work / "tar-target"
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir()
        self.settle()
        start = time.perf_counter_ns()
        subprocess.run(["tar", "--zstd", "-xf", self.out / name / "tree.tar.zst", "-C", target], check=True)
        extracted = time.perf_counter_ns()
        subprocess.run(["rm", "-rf", target], check=True)
        ended = time.perf_counter_ns()
        return {"extract": (extracted - start) / 1e9, "remove": (ended - extracted) / 1e9,
                "wall": (ended - start) / 1e9}

    def measure_tree(self, name, repetitions):
        out = self.out / name
        frame = out / "payload.zst"
        contenders = {
            "onefile": lambda: self.run_application(out / "onefile.exe"),
            "onefile without checksum": lambda: self.run_application(out / "onefile-no-checksum.exe"),
            "nsis-lzma": lambda: self.run_application(self.peer_cache / f"{name}-lzma.exe"),
            "nsis-zlib": lambda: self.run_application(self.peer_cache / f"{name}-zlib.exe"),
            "zstd -d": lambda: self.run_native_decode(frame),
            "tar --zstd -x + rm": lambda: self.run_native_tar(name),
            "wine write": lambda: self.run_write_limit(name, "keep"),
            "wine write + SHFileOperationW": lambda: self.run_write_limit(name, "shell"),
            "wine write + walk delete": lambda: self.run_write_limit(name, "walk"),
            "wine write + launcher delete": lambda: self.run_write_limit(name, "launcher"),
            "wine decode": lambda: self.run_decode_limit(frame),
        }
        runs = {contender: [] for contender in contenders}
        load = [os.getloadavg()[0]]
        for repetition in range(repetitions):
            log(f"{name}: repetition {repetition + 1} of {repetitions}")
            for contender, run in contenders.items():
                # What a run leaves behind on this virtual machine (the memory
                # and the files it freed) slows the run after it: on the large
                # tree the launcher took 0.82 s after the write and decode
                # programs, 0.57 s after a run of its own (medians of 5). So
                # every measured run follows a run of its own contender.
                run()
                runs[contender].append(run())
            load.append(os.getloadavg()[0])
        self.results["runs"][name] = runs
        self.results["runs"][name]["load"] = load

    def measure_cache(self, name, repetitions, empty_exe):
        """Cache mode: a first run into an empty cache and a later run from
        the complete one, in turns, beside the launcher with a near-empty
        payload, whose two processes are the floor of any run, and a per-run
        run of the same tree. The first run and the per-run run each follow
        the removal of a complete cache and a quiet pause: removing hundreds
        of megabytes that were written to disk keeps the disk busy for a
        while (the file system discards the freed blocks), which would
        otherwise fall on one of the two alone."""
        runs = {"first": [], "later": [], "floor": [], "per-run": [], "old build removed": [],
                "old build kept": []}
        for repetition in range(repetitions):
            log(f"{name}: cache mode, repetition {repetition + 1} of {repetitions}")
            self.remove_cache_quietly()
            runs["first"].append(self.run_application(self.out / name / "cache.exe"))
            runs["later"].append(self.run_application(self.out / name / "cache.exe"))
            runs["floor"].append(self.run_application(empty_exe))
            # A later run that finds two old builds beside its folder: it
            # removes one before the launcher ends; the next finds the other,
            # which it keeps, as every later run does from then on.
            removed = self.place_old_builds()
            run = self.run_application(self.out / name / "cache.exe")
            run["removed"] = not removed.exists()
            runs["old build removed"].append(run)
            runs["old build kept"].append(self.run_application(self.out / name / "cache.exe"))
            self.remove_cache_quietly()
            runs["per-run"].append(self.run_application(self.out / name / "onefile.exe"))
        self.results["cache"][name] = runs
        self.results["cache_quiet_seconds"] = CACHE_QUIET_SECONDS

    def place_old_builds(self):
        """Copies the complete cache folder as two old builds (OLD_BUILDS),
        each with its own identifier in its name and record and its record's
        time set back, then lets the disk settle; returns the folder that the
        next run is to remove."""
        own = next(folder for folder in self.cache.iterdir() if CACHE_FOLDER.fullmatch(folder.name))
        now = time.time()
        folders = {}
        for kind, (version, identifier, age) in OLD_BUILDS.items():
            folders[kind] = self.cache / f"{version}-{identifier:016x}"
            shutil.copytree(own, folders[kind])
            record = folders[kind] / CACHE_RECORD
            data = bytearray(record.read_bytes())
            data[8:16] = identifier.to_bytes(8, "little")
            record.write_bytes(bytes(data))
            os.utime(record, (now - age, now - age))
        os.sync()
        time.sleep(CACHE_QUIET_SECONDS)
        return folders["removed"]

    def remove_cache_quietly(self):
        shutil.rmtree(self.cache, ignore_errors=True)
        os.sync()
        time.sleep(CACHE_QUIET_SECONDS)

    def measure_memory(self, name, exe):
        """The launcher's peak memory while unpacking, from the parent
        process's /proc status: its private memory (RssAnon: the decoder's
        window, the buffers), sampled every few milliseconds until the
        application starts, and its high-water mark of resident memory
        (VmHWM), which also counts the pages of the executable that the
        decoder has read, when the application has started: unpacking is then
        over and the parent only waits."""
        self.stamp.unlink(missing_ok=True)
        before = set(os.listdir(self.temp))
        self.settle()
        process = subprocess.Popen(self.wine(exe), env=self.env, cwd=self.work, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        status_file = Path(f"/proc/{process.pid}/status")
        private = 0
        resident = None
        while process.poll() is None and resident is None:
            try:
                status = status_file.read_text()
            except OSError:
                break
            private = max(private, vm_field(status, "RssAnon") or 0)
            if self.stamp.exists():
                resident = vm_field(status, "VmHWM")
            time.sleep(MEMORY_SAMPLE_SECONDS)
        process.wait()
        self.leftovers(before)
        if resident is None:
            raise RuntimeError(f"{exe}: the application started after the parent ended")
        self.results["memory"][name] = {"private": private, "resident": resident}

    def sweep_levels(self):
        tree = self.trees / SWEEP_TREE
        for level in SWEEP_LEVELS:
            exe = self.out / SWEEP_TREE / f"level{level}.exe"
            log(f"packing the {SWEEP_TREE} tree at level {level}")
            seconds, cpu = self.pack(tree, exe, level)
            frame = self.out / SWEEP_TREE / f"level{level}.zst"
            frame.write_bytes(extract_frames(exe))
            decodes = [self.run_decode_limit(frame)["decode"] for _ in range(3)]
            natives = [self.run_native_decode(frame)["wall"] for _ in range(3)]
            self.results["levels"].append({
                "level": level, "pack": seconds, "pack_cpu": cpu, "payload": frame.stat().st_size,
                "wine_decode": statistics.median(decodes), "native_decode": statistics.median(natives),
            })
            exe.unlink()
            frame.unlink()

    # ----- the whole run -------------------------------------------------

    def run(self):
        started = time.time()
        self.results["machine"] = machine_facts(self.work)
        self.find_temp()
        self.make_trees()
        empty_exe = self.measure_stub()
        for name, _ in TREES:
            self.prepare_ours(name)
            self.prepare_peers(name)
        self.measure_pack_cost()
        log("warming up Wine")
        self.run_application(empty_exe)
        for name, repetitions in TREES:
            self.measure_tree(name, repetitions)
            self.measure_cache(name, repetitions, empty_exe)
        self.measure_memory("empty", empty_exe)
        for name, _ in TREES:
            self.measure_memory(name, self.out / name / "onefile.exe")
        self.sweep_levels()
        self.results["machine"]["load_end"] = os.getloadavg()
        self.results["machine"]["run_minutes"] = (time.time() - started) / 60
        (self.work / "results.json").write_text(json.dumps(self.results, indent=1))
        import report  # bench/report.py: results.md and the plot
        report.write(self.results, BENCH_DIR / "results.md", BENCH_DIR / "results.png")


# ----- free helpers ------------------------------------------------------

def timed_run(command):
    """Runs a build step quietly; returns its wall time and the processor
    time (user and system) of the step, which other load on the machine
    disturbs less than the wall time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return seconds, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def windows_path(path):
    """The path of a host file as Wine's Z: drive shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def parse_fields(text):
    return {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", text)}


def vm_field(status, field):
    match = re.search(rf"^{field}:\s+(\d+) kB", status, re.MULTILINE)
    return int(match.group(1)) * 1024 if match else None


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MEBIBYTE), b""):
            digest.update(block)
    return digest.hexdigest()


def tree_hash(tree):
    digest = hashlib.sha1()
    for path in sorted(p for p in tree.rglob("*") if p.is_file()):
        digest.update(str(path.relative_to(tree)).encode() + b"\0")
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(8 * MEBIBYTE), b""):
                digest.update(block)
    return digest.hexdigest()


def real_listing():
    return "\n".join(f"{p.name} {p.stat().st_size} {int(p.stat().st_mtime)}"
                     for p in sorted(REAL_SOURCE.iterdir()) if p.is_file())


def makensis_version():
    return subprocess.run(["makensis", "-VERSION"], capture_output=True, text=True).stdout.strip()


def without_checksum(data):
    """The executable as it would run without the content checksum: each
    frame header descriptor's checksum flag cleared, so that the decoder
    neither computes nor checks it, and each frame's four checksum bytes
    taken out from behind it; the trailer then follows the last frame, as
    it must, and as many zero bytes stand after the trailer instead, where
    the launcher reads nothing, so that nothing else moves."""
    header, frames = frame_spans(data, "the executable")
    stripped = data[:header + 3]
    for start, end, checksum in frames:
        if not checksum:
            raise RuntimeError("a frame carries no checksum")
        descriptor = start + len(FRAME_MAGIC)
        stripped += (data[start:descriptor] + bytes([data[descriptor] & ~FRAME_CHECKSUM_FLAG]) +
                     data[descriptor + 1:end - FRAME_CHECKSUM_SIZE])
    stripped += b"\0\0" + struct.pack("<Q", len(stripped) + 2 - header)
    stripped += bytes(FRAME_CHECKSUM_SIZE * len(frames))
    return stripped + data[frames[-1][1] + TRAILER_SIZE:]


def frame_spans(data, name):
    """Where the attached data's header lies and, for each of its zstd frames
    (one, or two for a large application), its start, its end and whether it
    carries the checksum, walked block by block; the trailer must follow the
    last one."""
    headers = [match.start() for match in ATTACHED_START.finditer(data)]
    if len(headers) != 1:
        raise RuntimeError(f"{name}: no single attached data header")
    header = headers[0]
    frames = []
    position = header + 3
    while data[position:position + len(FRAME_MAGIC)] == FRAME_MAGIC:
        start = position
        checksum = bool(data[start + len(FRAME_MAGIC)] & FRAME_CHECKSUM_FLAG)
        position = start + len(FRAME_MAGIC) + 2
        while True:
            block_header = int.from_bytes(data[position:position + 3], "little")
            last, kind, size = block_header & 1, (block_header >> 1) & 3, block_header >> 3
            position += 3 + (1 if kind == 1 else size)
            if kind == 3:
                raise RuntimeError(f"{name}: damaged frame")
            if last:
                break
        if checksum:
            position += FRAME_CHECKSUM_SIZE
        frames.append((start, position, checksum))
    # The trailer: two zero bytes, then the count of bytes before the count.
    zeros = data[position:position + 2]
    (length,) = struct.unpack("<Q", data[position + 2:position + TRAILER_SIZE])
    if not frames or zeros != b"\0\0" or length != position + 2 - header:
        raise RuntimeError(f"{name}: the frames do not end at the trailer")
    return header, frames


def extract_frames(exe):
    """The zstd frames of the attached data, back to back as the executable
    holds them, checksums included, so that whoever decodes them checks
    them; zstd -d decodes them one after the other."""
    data = exe.read_bytes()
    _, frames = frame_spans(data, exe)
    return data[frames[0][0]:frames[-1][1]]


def machine_facts(work):
    def first_line(command):
        try:
            return subprocess.run(command, capture_output=True, text=True).stdout.strip().splitlines()[0]
        except (OSError, IndexError):
            return "unknown"
    cpu = "unknown"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory = vm_field(Path("/proc/meminfo").read_text(), "MemTotal")
    return {
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory_gib": round(memory / (1 << 30), 1) if memory else None,
        "kernel": platform.release(),
        "debian": Path("/etc/debian_version").read_text().strip(),
        "filesystem": " ".join(first_line(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "--target", str(work)]).split()),
        "wine": first_line(["wine", "--version"]),
        "zstd": "zstd " + re.sub(r".*(v[0-9.]+).*", r"\1", first_line(["zstd", "--version"])),
        "makensis": makensis_version(),
        "load_start": os.getloadavg(),
    }


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: run.py BUILD_DIR")
    sys.path.insert(0, str(BENCH_DIR))
    Bench(Path(sys.argv[1]).resolve()).run()
