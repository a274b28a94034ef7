"""The baseline of a benchmark: the program as it was at an earlier commit, checked out and
built once into the build folder, so that a benchmark measures it in the same run as
today's build."""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_baseline(build, rev, targets):
    """(modules folder, simhost folder) of `rev`, its `targets` built once into the build
    folder (each set of targets once, beside the others of that commit); None if it
    cannot be (no git history here, say)."""
    try:
        sha = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=12", rev],
                             capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return None
    place = os.path.join(os.path.abspath(build), f"bench-baseline-{sha}")
    src = os.path.join(place, "src")
    modules = os.path.join(place, "build", "modules")
    built = os.path.join(place, "built-" + "-".join(sorted(targets)))
    if os.path.exists(built):
        return modules, os.path.join(src, "simhost")
    print(f"Building the baseline ({rev}: {', '.join(targets)}) into {place} ...",
          file=sys.stderr, flush=True)
    if not os.path.isdir(src):
        os.makedirs(src)
        archive = subprocess.run(["git", "-C", ROOT, "archive", sha], capture_output=True,
                                 check=True).stdout
        subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    jobs = os.environ.get("TIDEWELL_JOBS", "4")
    subprocess.run(["cmake", "-S", src, "-B", os.path.join(place, "build"),
                    "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={sys.executable}",
                    "-DBUILD_TESTING=OFF"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", os.path.join(place, "build"), "-j", jobs, "--target",
                    *targets], check=True, capture_output=True)
    open(built, "w").close()
    return modules, os.path.join(src, "simhost")
