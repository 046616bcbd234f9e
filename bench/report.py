"""Turns the figures of one bench run (bench/run.py) into bench/results.md and
a plot of time to start and start-to-exit per tree and contender."""

import statistics
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
WINDOW_BYTES = 1 << 27
MEBIBYTE = 1 << 20
# The goals of the benchmark issue.
START_LIMIT_FACTOR = 1.2
# Decoding ahead on a thread of its own: time to start against the
# decode-and-write limit.
OVERLAP_GOALS = {"small": 1.2, "large": 0.75, "real": 0.75}
EXIT_LIMIT_FACTOR = 1.15
PEER_FACTOR = {"medium": 3, "large": 10}
PAYLOAD_MARGIN = 1.03
STUB_LIMIT = 180 * 1000
MEMORY_LIMIT = WINDOW_BYTES + 16 * MEBIBYTE
PACK_FACTOR = 5
PACK_COST_FACTOR = 1.2
GOAL_TREES = ["medium", "large", "real"]
# Cache mode: a later run against the launcher's two-process floor, the
# per-run mode against a later run, and a first run against the per-run mode.
CACHE_FLOOR_FACTOR = 1.2
CACHE_SPEEDUP = {"real": 10}
CACHE_FIRST_FACTOR = 1.1


def spread(values):
    return statistics.median(values), min(values), max(values)


def field(runs, contender, key):
    return [run[key] for run in runs[contender]]


def summarize(results, tree):
    """Medians (with min and max) of every contender and the derived limits."""
    runs = results["runs"][tree]
    s = {}
    for contender in ("onefile", "onefile without checksum", "nsis-lzma", "nsis-zlib"):
        s[contender] = {"start": spread(field(runs, contender, "start")),
                        "exit": spread(field(runs, contender, "exit")),
                        "left": sum(len(run["left"]) for run in runs[contender])}
    s["zstd"] = spread(field(runs, "zstd -d", "wall"))
    for part in ("extract", "remove", "wall"):
        s[f"tar_{part}"] = spread(field(runs, "tar --zstd -x + rm", part))
    for key, contender in (("write", "wine write"), ("write_sh", "wine write + SHFileOperationW"),
                           ("write_walk", "wine write + walk delete"),
                           ("write_own", "wine write + launcher delete")):
        for part in ("wall", "write", "delete"):
            s[f"{key}_{part}"] = spread(field(runs, contender, part))
    s["wine_decode"] = spread(field(runs, "wine decode", "decode"))
    s["wine_decode_wall"] = spread(field(runs, "wine decode", "wall"))

    def add(a, b):
        return tuple(x + y for x, y in zip(a, b))
    # The decode-and-write limit: native decoding plus Wine writing the same
    # files in one process; with deletion for start-to-exit.
    s["limit_start"] = add(s["zstd"], s["write_wall"])
    s["limit_exit_sh"] = add(s["zstd"], s["write_sh_wall"])
    s["limit_exit_walk"] = add(s["zstd"], s["write_walk_wall"])
    s["limit_exit_own"] = add(s["zstd"], s["write_own_wall"])
    # What decoding on one core and writing on the other could reach: the
    # larger of the two, each a whole process as above.
    s["limit_larger"] = tuple(max(x, y) for x, y in zip(s["zstd"], s["write_wall"]))
    s["load"] = runs["load"]
    return s


def cache_summary(runs):
    """Medians (with min and max) of the time to start of cache mode's runs
    and of the per-run runs made beside them."""
    return {kind: spread([run["start"] for run in runs[kind]]) for kind in ("first", "later", "floor", "per-run")}


def seconds(triple):
    median, low, high = triple
    return f"{median:.3f} ({low:.3f}–{high:.3f})"


def mib(count):
    return f"{count / MEBIBYTE:.2f} MiB"


def ratio(a, b):
    return f"{a / b:.2f}×"


def verdict(ok):
    return "**met**" if ok else "**not met**"


def write(results, markdown_path, plot_path):
    trees = list(results["runs"].keys())
    summaries = {tree: summarize(results, tree) for tree in trees}
    lines = []
    out = lines.append
    machine = results["machine"]

    out("# Benchmarks")
    out("")
    out("Written by `make bench` (bench/run.py); every figure below comes from one run. "
        "Times are medians of the repetitions with the minimum and maximum in brackets, in seconds.")
    out("")
    out(f"- Machine: {machine['cpu']}, {machine['cores']} cores, {machine['memory_gib']} GiB, "
        f"Linux {machine['kernel']}, Debian {machine['debian']}, {machine['filesystem']}")
    out(f"- Tools: {machine['wine']}, {machine['zstd']}, makensis {machine['makensis']}")
    out(f"- Run: {machine['date']}, {machine['run_minutes']:.1f} minutes; load average at start "
        f"{machine['load_start'][0]:.2f}, at end {machine['load_end'][0]:.2f}")
    out("")

    out("## Trees")
    out("")
    out("| tree | files | directories (deepest) | bytes | onefile payload | ratio |")
    out("| --- | ---: | ---: | ---: | ---: | ---: |")
    for tree in trees:
        t = results["trees"][tree]
        payload = results["sizes"][tree]["onefile_payload"]
        out(f"| {tree} | {t['files']} | {t['directories']} ({t['depth']}) | {mib(t['bytes'])} | {mib(payload)} | "
            f"{t['bytes'] / payload:.2f} |")
    out("")
    out("small: the bench application, a 200 KB DLL and four small files; medium and large: made by "
        "bench/tools/make_tree.cpp from a fixed seed (text, machine code, incompressible media, skewed sizes, "
        "a few near-copies); real: Wine's own PE files of this machine. Every tree carries the bench "
        "application (`bench_app.dll`) as its main module.")
    out("")

    out("## Time to application start and start-to-exit")
    out("")
    out("Time to start: from launching `wine X.exe` until the application notes its start "
        "(`run_code` entered; for the peer, its program's entry). Start-to-exit: wall time until `wine` returns.")
    out("")
    for tree in trees:
        s = summaries[tree]
        out(f"### {tree}")
        out("")
        out("| contender | time to start | start-to-exit | left in %TEMP% |")
        out("| --- | ---: | ---: | ---: |")
        for contender, label in (("onefile", "onefile"),
                                 ("onefile without checksum", "onefile, frame without its checksum"),
                                 ("nsis-lzma", "NSIS /SOLID lzma"), ("nsis-zlib", "NSIS /SOLID zlib")):
            c = s[contender]
            out(f"| {label} | {seconds(c['start'])} | {seconds(c['exit'])} | {c['left']} |")
        out(f"| limit: zstd -d + Wine write (+ SHFileOperationW) | {seconds(s['limit_start'])} | "
            f"{seconds(s['limit_exit_sh'])} | |")
        out(f"| limit: zstd -d + Wine write (+ walk delete) | {seconds(s['limit_start'])} | "
            f"{seconds(s['limit_exit_walk'])} | |")
        out(f"| limit: zstd -d + Wine write (+ the launcher's deletion) | {seconds(s['limit_start'])} | "
            f"{seconds(s['limit_exit_own'])} | |")
        out(f"| native tar --zstd -x (+ rm -rf) | {seconds(s['tar_extract'])} | {seconds(s['tar_wall'])} | |")
        out(f"| limit: the larger of decoding and writing | {seconds(s['limit_larger'])} | | |")
        out("")
        out("| limit part | seconds |")
        out("| --- | ---: |")
        out(f"| native `zstd -d` of the payload to /dev/null | {seconds(s['zstd'])} |")
        out(f"| the launcher's decoder under Wine, payload in memory, no writing (inside the process) "
            f"| {seconds(s['wine_decode'])} |")
        out(f"| Wine write program, whole process | {seconds(s['write_wall'])} |")
        out(f"| Wine write program, writing only (inside the process) | {seconds(s['write_write'])} |")
        out(f"| SHFileOperationW deletion (inside the process) | {seconds(s['write_sh_delete'])} |")
        out(f"| FindFirstFileW/DeleteFileW/RemoveDirectoryW walk (inside the process) | "
            f"{seconds(s['write_walk_delete'])} |")
        out(f"| the launcher's own deletion, delete_directory_tree (inside the process) | "
            f"{seconds(s['write_own_delete'])} |")
        out(f"| native tar --zstd -x | {seconds(s['tar_extract'])} |")
        out(f"| native rm -rf | {seconds(s['tar_remove'])} |")
        out("")
        ours = s["onefile"]
        out(f"Ratios (medians): onefile time to start / decode-and-write limit "
            f"{ratio(ours['start'][0], s['limit_start'][0])}; time to start / the larger of decoding and writing "
            f"{ratio(ours['start'][0], s['limit_larger'][0])}; start-to-exit / limit with SHFileOperationW "
            f"{ratio(ours['exit'][0], s['limit_exit_sh'][0])}; NSIS lzma start-to-exit / onefile time to start "
            f"{ratio(s['nsis-lzma']['exit'][0], ours['start'][0])}; NSIS lzma / onefile start-to-exit "
            f"{ratio(s['nsis-lzma']['exit'][0], ours['exit'][0])}; NSIS zlib / onefile start-to-exit "
            f"{ratio(s['nsis-zlib']['exit'][0], ours['exit'][0])}; the content checksum's cost, time to start "
            f"with / without it {ratio(ours['start'][0], s['onefile without checksum']['start'][0])}. "
            f"Load average during the tree: "
            f"{min(s['load']):.2f}–{max(s['load']):.2f}.")
        out("")
    out(f"![time to start and start-to-exit]({plot_path.name})")
    out("")

    out("## Sizes and pack time")
    out("")
    empty = results["sizes"]["empty"]
    out(f"The stub: an executable whose payload is only the bench application ({empty['main_module']} bytes) is "
        f"{empty['onefile_exe']} bytes; without its attached data ({empty['onefile_payload']} bytes of frame) "
        f"the stub is **{empty['onefile_stub']} bytes** ({empty['onefile_stub'] / 1024:.1f} KiB): the launcher "
        f"stub file that the build links ({empty['stub_file']} bytes), the resources, the build strings and the "
        f"padding that puts the attached data on a page boundary.")
    out("")
    out("| tree | onefile exe | onefile payload | NSIS lzma exe | NSIS lzma payload | onefile / NSIS lzma payload "
        "| NSIS zlib exe | NSIS zlib payload |")
    out("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for tree in trees:
        z = results["sizes"][tree]
        out(f"| {tree} | {z['onefile_exe']} | {z['onefile_payload']} | {z['nsis-lzma_exe']} | "
            f"{z['nsis-lzma_payload']} | {z['onefile_payload'] / z['nsis-lzma_payload']:.3f} | {z['nsis-zlib_exe']} | "
            f"{z['nsis-zlib_payload']} |")
    out("")
    out("Sizes in bytes. The NSIS payload is its executable minus that of the same wrapper carrying only its "
        "program; the onefile payload is the zstd frame, or the two frames of an application over 64 MiB (large, real).")
    out("")
    out("| tree | onefile pack | NSIS lzma build | NSIS zlib build | lzma build / pack |")
    out("| --- | ---: | ---: | ---: | ---: |")
    cached = []
    for tree in trees:
        p = results["pack"][tree]
        out(f"| {tree} | {p['onefile']:.1f} s ({p['onefile-cpu']:.1f} s) | {p['nsis-lzma']:.1f} s "
            f"({p['nsis-lzma-cpu']:.1f} s) | {p['nsis-zlib']:.1f} s ({p['nsis-zlib-cpu']:.1f} s) | "
            f"{p['nsis-lzma'] / p['onefile']:.1f}× ({p['nsis-lzma-cpu'] / p['onefile-cpu']:.1f}×) |")
        for method in ("lzma", "zlib"):
            if p[f"nsis-{method}-cached"]:
                cached.append(f"{tree} {method} ({p[f'nsis-{method}-built']}, load average "
                              f"{p[f'nsis-{method}-load']:.1f})")
    out("")
    out("Wall time, processor time in brackets. `onefile pack` runs at its default level with two compression "
        "threads, writing the executable included; makensis compresses on one thread.")
    cost = results["pack_cost"]
    out("")
    out(f"The pack's own cost: a whole `onefile pack` of the {cost['tree']} tree against compressing its payload "
        f"stream ({cost['stream_bytes']} bytes) alone with the packer's frame settings (bench/tools/"
        f"compress_stream.cpp), {cost['runs']} runs of each in turns: pack {cost['pack'] * 1000:.0f} ms, "
        f"compression {cost['compress'] * 1000:.0f} ms (medians; minima {cost['pack_min'] * 1000:.0f} and "
        f"{cost['compress_min'] * 1000:.0f} ms), **{cost['pack'] / cost['compress']:.2f}×**.")
    if cached:
        out(f"The peer's executables are rebuilt only when their inputs change; these were reused, with the "
            f"times measured when they were built on this machine: {', '.join(cached)}.")
    out("")

    out("## Peak memory while unpacking")
    out("")
    out("The launcher's parent process under Wine, from its /proc status: the most private memory (RssAnon: the "
        "decoder's window and the buffers) seen in samples every 2 ms until the application started, and the "
        "high-water mark of resident memory (VmHWM) when it started, which also counts the pages of the "
        "executable that the decoder has read. The launcher with a near-empty payload gives Wine's own share.")
    out("")
    out("| tree | private peak | above near-empty | VmHWM | above near-empty |")
    out("| --- | ---: | ---: | ---: | ---: |")
    base = results["memory"]["empty"]
    out(f"| near-empty | {mib(base['private'])} | | {mib(base['resident'])} | |")
    for tree in trees:
        m = results["memory"][tree]
        out(f"| {tree} | {mib(m['private'])} | {mib(m['private'] - base['private'])} | {mib(m['resident'])} | "
            f"{mib(m['resident'] - base['resident'])} |")
    out("")

    out("## Packer level (medium tree)")
    out("")
    out("| level | pack (processor) | payload | vs NSIS lzma payload | launcher's decoder under Wine "
        "| native zstd -d |")
    out("| ---: | ---: | ---: | ---: | ---: | ---: |")
    peer_payload = results["sizes"]["medium"]["nsis-lzma_payload"]
    for row in results["levels"]:
        out(f"| {row['level']} | {row['pack']:.1f} s ({row['pack_cpu']:.1f} s) | {row['payload']} | "
            f"{row['payload'] / peer_payload:.3f} | {row['wine_decode']:.3f} s | {row['native_decode']:.3f} s |")
    out("")
    out("Decoding times are medians of three runs: inside the process for the launcher's decoder, the whole "
        "process for `zstd -d`.")
    out("")

    if results.get("cache"):
        out("## Cache mode")
        out("")
        out("Time to start in seconds, median (min–max), of `pack --cache`: a first run into an empty cache, a "
            "later run from the complete cache, the per-run mode measured in turns with them (each first run and "
            "each per-run run after a complete cache was removed and the disk left quiet for "
            f"{results['cache_quiet_seconds']} s), and the floor: the launcher with a near-empty payload (the bench "
            "application alone), whose parent and child are what any two-process run costs.")
        out("")
        out("| tree | per-run | cache: first run | cache: later run | floor | per-run / later |")
        out("| --- | ---: | ---: | ---: | ---: | ---: |")
        for tree in [tree for tree in trees if tree in results["cache"]]:
            c = cache_summary(results["cache"][tree])
            per_run = c["per-run"]
            out(f"| {tree} | {seconds(per_run)} | {seconds(c['first'])} | {seconds(c['later'])} | "
                f"{seconds(c['floor'])} | {per_run[0] / c['later'][0]:.1f}× |")
        out("")
        old_build_trees = [tree for tree in trees if "old build removed" in results["cache"].get(tree, {})]
        if old_build_trees:
            out("A later run with old builds beside its folder, in seconds, median (min–max), time to start and start "
                "to exit, in the same turns: the later run above with its folder alone; a later run that finds two "
                "copies of it under other versions and identifiers, keeps the more recently used and removes the "
                "other before the launcher ends (the copies made before the run, the disk then left quiet); and the "
                "next later run, which finds the one kept.")
            out("")
            out("| tree | later: start | later: exit | an old build removed: start | exit | removed | "
                "an old build kept: start | exit |")
            out("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
            for tree in old_build_trees:
                runs = results["cache"][tree]
                cell = {kind: {key: seconds(spread([run[key] for run in runs[kind]])) for key in ("start", "exit")}
                        for kind in ("later", "old build removed", "old build kept")}
                removed = sum(1 for run in runs["old build removed"] if run["removed"])
                out(f"| {tree} | {cell['later']['start']} | {cell['later']['exit']} | "
                    f"{cell['old build removed']['start']} | {cell['old build removed']['exit']} | "
                    f"{removed} of {len(runs['old build removed'])} | {cell['old build kept']['start']} | "
                    f"{cell['old build kept']['exit']} |")
            out("")

    out("## Goals")
    out("")
    out("| goal | figures | |")
    out("| --- | --- | --- |")
    goal_trees = [tree for tree in GOAL_TREES if tree in summaries]
    for tree in goal_trees:
        s = summaries[tree]
        r = s["onefile"]["start"][0] / s["limit_start"][0]
        out(f"| time to start ≤ {START_LIMIT_FACTOR}× decode-and-write limit, {tree} | {r:.2f}× | "
            f"{verdict(r <= START_LIMIT_FACTOR)} |")
    for tree, factor in OVERLAP_GOALS.items():
        if tree not in summaries:
            continue
        r = summaries[tree]["onefile"]["start"][0] / summaries[tree]["limit_start"][0]
        out(f"| time to start ≤ {factor}× decode-and-write limit (decoding ahead), {tree} | {r:.2f}× | "
            f"{verdict(r <= factor)} |")
    for tree, factor in PEER_FACTOR.items():
        if tree not in summaries:
            continue
        s = summaries[tree]
        r = s["nsis-lzma"]["exit"][0] / s["onefile"]["start"][0]
        out(f"| time to start ≥ {factor}× faster than NSIS lzma start-to-exit, {tree} | {r:.2f}× | "
            f"{verdict(r >= factor)} |")
    for tree in trees:
        s = summaries[tree]
        r = s["onefile"]["exit"][0] / s["limit_exit_sh"][0]
        out(f"| start-to-exit ≤ {EXIT_LIMIT_FACTOR}× limit with SHFileOperationW, {tree} | {r:.2f}× | "
            f"{verdict(r <= EXIT_LIMIT_FACTOR)} |")
    if "medium" in summaries:
        medium = results["sizes"]["medium"]
        r = medium["onefile_payload"] / medium["nsis-lzma_payload"]
        out(f"| payload within 3 % of NSIS lzma, medium | {r:.3f} | {verdict(r <= PAYLOAD_MARGIN)} |")
    if "large" in summaries:
        large = results["sizes"]["large"]
        r = large["onefile_payload"] / large["nsis-lzma_payload"]
        out(f"| payload smaller than NSIS lzma, large | {r:.3f} | {verdict(r < 1)} |")
    out(f"| stub ≤ 180 KB | {empty['onefile_stub']} bytes | {verdict(empty['onefile_stub'] <= STUB_LIMIT)} |")
    cost = results["pack_cost"]
    r = cost["pack"] / cost["compress"]
    out(f"| pack ≤ {PACK_COST_FACTOR}× compression alone, {cost['tree']} | {r:.2f}× | "
        f"{verdict(r <= PACK_COST_FACTOR)} |")
    for tree in trees:
        m = results["memory"][tree]["private"] - base["private"]
        out(f"| private memory ≤ 2^27 + 16 MiB while unpacking, {tree} | {mib(m)} above the near-empty launcher | "
            f"{verdict(m <= MEMORY_LIMIT)} |")
    for tree in goal_trees:
        p = results["pack"][tree]
        r = p["nsis-lzma"] / p["onefile"]
        out(f"| pack ≥ {PACK_FACTOR}× faster than NSIS lzma build, {tree} | {r:.1f}× | {verdict(r >= PACK_FACTOR)} |")
    out("")
    cache = results.get("cache", {})
    for tree in [tree for tree in trees if tree in cache]:
        c = cache_summary(cache[tree])
        r = c["later"][0] / c["floor"][0]
        out(f"| cache mode: later run's time to start ≤ {CACHE_FLOOR_FACTOR}× the two-process floor, {tree} | "
            f"{r:.2f}× | {verdict(r <= CACHE_FLOOR_FACTOR)} |")
    for tree, factor in CACHE_SPEEDUP.items():
        if tree in cache:
            c = cache_summary(cache[tree])
            r = c["per-run"][0] / c["later"][0]
            out(f"| cache mode: later run ≥ {factor}× faster to start than a per-run run, {tree} | {r:.1f}× | "
                f"{verdict(r >= factor)} |")
    for tree in [tree for tree in trees if tree in cache]:
        c = cache_summary(cache[tree])
        r = c["first"][0] / c["per-run"][0]
        out(f"| cache mode: first run's time to start ≤ {CACHE_FIRST_FACTOR}× a per-run run, {tree} | {r:.2f}× | "
            f"{verdict(r <= CACHE_FIRST_FACTOR)} |")
    out("")
    out("\"Time to start ≥ N× faster than NSIS lzma start-to-exit\" compares onefile's time to application start "
        "with the peer's whole run, as the goal is worded; the start-to-exit ratios are in each tree's line of "
        "ratios above. The limits run one Wine process, the launcher two (the parent that unpacks and the "
        "child that starts the application): on the small tree, where writing costs next to nothing, the "
        "second process start is most of the difference. The payload goals and the pack-time goal pull "
        "against each other; see the packer level above and the changes below.")
    out("")

    changes = BENCH_DIR / "changes.md"
    if changes.exists():
        out(changes.read_text().rstrip())
        out("")

    out("## Method")
    out("")
    out("- Each repetition runs every contender twice in a row, in a fixed order, each run after `sync` and a "
        "short pause, and measures the second: a run is slowed by what the run before it left behind (the "
        "memory and the files it freed), so every measured run follows one of its own; "
        "a persistent wineserver serves a Wine prefix of the bench's own (build/bench/wineprefix), warmed up by "
        "one run before the first measurement. Executables and trees are in the page cache (warm runs).")
    out("- The application records `GetSystemTimePreciseAsFileTime` on entry into a file; Wine reads the same "
        "clock as the host, so time to start is that stamp minus the host's launch time.")
    out("- The NSIS wrapper: `SetCompressor /SOLID lzma` (or `zlib`) with the default dictionary, `CRCCheck off`, "
        "`SilentInstall silent`, `Target amd64-unicode`; it unpacks into `$PLUGINSDIR`, runs a GUI program that "
        "records its start with `ExecWait` from `$TEMP`, passes its exit code on with `SetErrorLevel` and removes "
        "`$PLUGINSDIR` when it ends.")
    out("- The Wine write program (bench/windows/write_limit.cpp) writes the same names and sizes as the payload, "
        "with the launcher's calls (CreateFileW, 256 KiB WriteFile, CloseHandle, parents created once) and "
        "decodes nothing; the decode-and-write limit adds native `zstd -d` of the same payload.")
    out("- Exit codes are checked on every run (the application returns 42), and `%TEMP%` is checked for "
        "anything a run left behind.")
    out("")
    markdown_path.write_text("\n".join(lines))
    plot(trees, summaries, plot_path)


def plot(trees, summaries, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    contenders = [("onefile", "onefile"), ("nsis-lzma", "NSIS lzma"), ("nsis-zlib", "NSIS zlib"),
                  ("limit_sh", "limit\n(SHFileOp.)"), ("limit_walk", "limit\n(walk)"), ("tar", "native\ntar + rm")]
    figure, axes = plt.subplots(1, len(trees), figsize=(4.2 * len(trees), 4.6))
    for axis, tree in zip(axes, trees):
        s = summaries[tree]
        values = {
            "onefile": (s["onefile"]["start"], s["onefile"]["exit"]),
            "nsis-lzma": (s["nsis-lzma"]["start"], s["nsis-lzma"]["exit"]),
            "nsis-zlib": (s["nsis-zlib"]["start"], s["nsis-zlib"]["exit"]),
            "limit_sh": (s["limit_start"], s["limit_exit_sh"]),
            "limit_walk": (s["limit_start"], s["limit_exit_walk"]),
            "tar": (s["tar_extract"], s["tar_wall"]),
        }
        for offset, index, label, colour in ((-0.2, 0, "time to start", "#3b75af"),
                                             (0.2, 1, "start-to-exit", "#ef8636")):
            positions = [i + offset for i in range(len(contenders))]
            medians = [values[key][index][0] for key, _ in contenders]
            errors = [[values[key][index][0] - values[key][index][1] for key, _ in contenders],
                      [values[key][index][2] - values[key][index][0] for key, _ in contenders]]
            axis.bar(positions, medians, width=0.4, label=label, color=colour, yerr=errors, capsize=2)
        axis.set_xticks(range(len(contenders)))
        axis.set_xticklabels([label for _, label in contenders], fontsize=7)
        axis.set_title(tree)
        axis.set_ylabel("seconds")
        axis.grid(axis="y", alpha=0.3)
    axes[0].legend(fontsize=8)
    figure.suptitle("Time to start and start-to-exit under Wine (median, min–max)")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
