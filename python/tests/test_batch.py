"""qelv.batch.convert_many on a LocalCluster of two worker processes: the files and the
JSON lines are those of the qelv command over the same pictures."""
import io
import json
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

distributed = pytest.importorskip("distributed")

from qelv.batch import convert_many  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
QELV = os.environ.get("QELV_COMMAND", os.path.join(ROOT, "build", "tools", "qelv", "qelv"))


def pictures(folder):
    """20 pictures: crops of the sample logo and of a text scan at several sizes, and
    one that is no picture (it must fail the same way in both)."""
    logo = Image.open(os.path.join(ROOT, "examples", "logo.png")).convert("RGB")
    text = Image.open(os.path.join(ROOT, "tests", "data", "text.png")).convert("RGB")
    paths = []
    for i in range(19):
        source = logo if i % 2 else text
        w, h = source.size
        box = (i * 7 % (w // 3), i * 5 % (h // 3), w - i * 3 % (w // 4), h - i * 2 % (h // 4))
        path = os.path.join(folder, f"picture{i:02d}.png")
        source.crop(box).save(path)
        paths.append(path)
    broken = os.path.join(folder, "broken.png")
    with open(broken, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n not really")
    return paths + [broken]


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as c:
        with distributed.Client(c) as client:
            yield client


def test_files_and_lines_equal_the_commands(tmp_path, cluster):
    paths = pictures(str(tmp_path))
    settings = {"preset": "logo", "linear_simplify": 1.0}
    lines = io.StringIO()
    streamed = []
    reports = convert_many(paths, str(tmp_path / "batch"), client=cluster, report=lines, on_result=streamed.append, **settings)

    command = subprocess.run(
        [QELV, "--json", "--preset", "logo", "--linear-simplify", "1", "--output-dir", str(tmp_path / "command")] + paths,
        capture_output=True, text=True)
    assert command.returncode == 1  # the broken picture
    expected = [json.loads(line) for line in command.stdout.splitlines()]

    written = [json.loads(line) for line in lines.getvalue().splitlines()]
    assert written == reports
    assert len(streamed) == 20 and sorted(r["input"] for r in streamed) == sorted(paths)
    workers = cluster.run(os.getpid)
    assert len(workers) == 2
    for mine, theirs in zip(written, expected):
        for key in ("input", "width", "height", "pixels", "grown_regions", "regions", "surfaces", "status"):
            assert mine[key] == theirs[key], (key, mine, theirs)
        assert set(mine) == set(theirs) and set(mine["seconds"]) == set(theirs["seconds"])
        assert [os.path.basename(p) for p in mine["outputs"]] == [os.path.basename(p) for p in theirs["outputs"]]
        # Both write sealed files by default.
        for ours, command_file in zip(mine["outputs"], theirs["outputs"]):
            with open(ours, "rb") as a, open(command_file, "rb") as b:
                assert a.read() == b.read(), ours
    assert written[-1]["status"] == "failed" and written[-1]["errors"] and "broken.png" in written[-1]["errors"][0]
    assert sum(r["status"] == "ok" for r in written) == 19


def test_a_dead_workers_tasks_run_again(tmp_path, cluster):
    """A worker killed in the middle of the batch: its pictures are converted by the other."""
    import signal

    # Pictures large enough (the logo at 3 times its size, about 0.1 s each) that both
    # workers hold tasks when one is killed.
    logo = Image.open(os.path.join(ROOT, "examples", "logo.png")).convert("RGB")
    paths = []
    for i in range(19):
        path = str(tmp_path / f"large{i:02d}.png")
        logo.resize((1920 + 8 * i, 1440), Image.NEAREST).save(path)
        paths.append(path)
    victim = sorted(cluster.run(os.getpid).values())[0]
    results = []
    pending_at_kill = []

    def on_result(report):
        results.append(report)
        if len(results) == 3:
            pending_at_kill.append(19 - len(results))
            # The nanny restarts the worker; the tasks it held go to the other one.
            os.kill(victim, signal.SIGKILL)

    reports = convert_many(paths, str(tmp_path / "out"), client=cluster, report=None, on_result=on_result)
    assert len(reports) == 19 and all(r["status"] == "ok" for r in reports)
    assert victim not in cluster.run(os.getpid).values()
    assert pending_at_kill == [16]
    for r in reports:
        assert os.path.getsize(r["outputs"][0]) > 0
