"""Many pictures on many machines: conversions mapped over Dask's distributed scheduler.

    from qelv.batch import convert_many
    reports = convert_many(paths, "out/", preset="photo")            # a local cluster
    from distributed import Client
    reports = convert_many(paths, "/shared/out", client=Client("tcp://scheduler:8786"))

Each picture is converted on a worker, which writes ``out_dir/<name>.svg`` itself (so
``out_dir`` must be a folder every worker sees: on several machines, a shared file
system). Results stream back as they finish; a worker that dies takes its tasks back to
the scheduler, which gives them to another worker. Each picture's report is one JSON
line, as ``qelv --json`` prints it, written to ``report`` in input order.
"""
from __future__ import annotations

import json
import os
import sys
import time
from typing import Any, Callable, Dict, IO, Iterable, List, Optional

__all__ = ["convert_many", "convert_one"]


def _output_path(path: str, out_dir: str, extension: str) -> str:
    return os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + "." + extension)


def convert_one(path: str, out_dir: str, formats: Iterable[str] = ("svg",), **settings: Any) -> Dict[str, Any]:
    """Converts one picture and writes its outputs into ``out_dir``; returns its report
    with the keys and meaning of ``qelv --json`` (runs on a worker; usable alone)."""
    import qelv  # on the worker

    report: Dict[str, Any] = {
        "input": path, "outputs": [], "width": None, "height": None, "pixels": None, "grown_regions": None,
        "regions": None, "surfaces": None,
        "seconds": {"open": 0.0, "segmentation": 0.0, "vectorization": 0.0, "export": 0.0, "total": 0.0},
        "status": "failed", "errors": [],
    }
    # Stage starts split the one library call into the report's steps, as the command does.
    marks: Dict[int, float] = {}

    def progress(stage: int, _stage_fraction: float, _overall: float) -> bool:
        marks.setdefault(int(stage), time.perf_counter())
        return False

    start = time.perf_counter()
    seconds = report["seconds"]
    try:
        result = qelv.convert(path, progress=progress, **settings)
        converted = time.perf_counter()
        growing = marks.get(1, converted)
        contours = marks.get(3, converted)
        seconds["open"] = growing - start
        seconds["segmentation"] = contours - growing
        seconds["vectorization"] = converted - contours
        report.update(width=result.width, height=result.height, pixels=result.width * result.height,
                      grown_regions=result.grown_regions, regions=result.areas, surfaces=result.areas)
        for extension in formats:
            output = _output_path(path, out_dir, extension)
            result.save(output)
            report["outputs"].append(output)
        seconds["export"] = time.perf_counter() - converted
        report["status"] = "ok"
    except qelv.Error as error:
        report["errors"].append(error.message if path in error.message else f"{path}: {error.message}")
    seconds["total"] = time.perf_counter() - start
    return report


def convert_many(
    paths: Iterable[str],
    out_dir: str,
    client: Optional[Any] = None,
    *,
    formats: Iterable[str] = ("svg",),
    report: Optional[IO[str]] = sys.stdout,
    on_result: Optional[Callable[[Dict[str, Any]], None]] = None,
    retries: int = 2,
    **settings: Any,
) -> List[Dict[str, Any]]:
    """Converts every picture of ``paths`` on the workers of ``client`` (a
    ``distributed.Client``; by default a local cluster of one worker process per core,
    closed again at the end) and returns the reports in input order.

    ``settings`` are those of :func:`qelv.convert` (``preset=`` too); ``formats`` the
    extensions written per picture (``out_dir/<name>.<extension>``). ``on_result(report)``
    is called on this thread as each picture finishes, in the order they finish;
    ``report`` (a text stream, ``None`` for none) receives one JSON line per picture in
    input order, as soon as every picture before it is done. A task whose worker dies is
    run again by the scheduler on another worker; one that raises is retried ``retries``
    times. A picture that cannot be converted gets a report with ``"status": "failed"``
    and its error; exceptions other than the library's reach the caller.
    """
    from distributed import Client, LocalCluster, as_completed

    paths = [os.fspath(path) for path in paths]
    formats = tuple(formats)
    os.makedirs(out_dir, exist_ok=True)
    owned = client is None
    if owned:
        cluster = LocalCluster(processes=True, threads_per_worker=1, dashboard_address=None)
        client = Client(cluster)
    try:
        futures = [
            client.submit(convert_one, path, out_dir, formats, key=f"qelv-{index}-{path}", retries=retries, pure=False, **settings)
            for index, path in enumerate(paths)
        ]
        index_of = {future.key: index for index, future in enumerate(futures)}
        reports: List[Optional[Dict[str, Any]]] = [None] * len(futures)
        written = 0
        for future in as_completed(futures):
            done = future.result()
            reports[index_of[future.key]] = done
            if on_result is not None:
                on_result(done)
            while written < len(reports) and reports[written] is not None:
                if report is not None:
                    report.write(json.dumps(reports[written], separators=(",", ":")) + "\n")
                    report.flush()
                written += 1
        return [r for r in reports if r is not None]
    finally:
        if owned:
            client.close()
            cluster.close()
