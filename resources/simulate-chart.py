#!/usr/bin/env python3
"""Draws a cubeflow simulate report: revenue and interstitials per player-day
by variant, with their 95 % intervals. Usage: simulate-chart.py REPORT.json OUT.svg|OUT.png
(or --check: exits 0 when it could draw, that is, matplotlib is there)"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Fixed metadata and hash salt, so the same report draws the same file.
plt.rcParams["svg.hashsalt"] = "cubeflow"


def main(report_path, out_path):
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    variants = report["variants"]
    names = [v["name"] for v in variants]
    panels = [("revenue_per_player_day", "Impression revenue per player-day (USD)"),
              ("interstitials_per_player_day", "Interstitials per player-day")]
    fig, axes = plt.subplots(1, len(panels), figsize=(5 * len(panels), 4), constrained_layout=True)
    for ax, (key, title) in zip(axes, panels):
        means = [v[key]["mean"] for v in variants]
        below = [v[key]["mean"] - v[key]["low"] for v in variants]
        above = [v[key]["high"] - v[key]["mean"] for v in variants]
        ax.bar(names, means, yerr=[below, above], capsize=6, color="#4c8bd6", edgecolor="#24466e")
        ax.set_title(title, fontsize=10)
        ax.set_ylim(bottom=0)
        ax.grid(axis="y", alpha=0.3)
    players = variants[0]["players"] if variants else 0
    fig.suptitle(f"{players} simulated players, seed {report['seed']} (bars: 95 % intervals)", fontsize=10)
    metadata = {"Date": None} if out_path.endswith(".svg") else {}
    fig.savefig(out_path, metadata=metadata)


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(0)
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
