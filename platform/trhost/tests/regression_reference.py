#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""The statistics trhost gives for a series of board clock offsets, computed
here independently of it, for its tests: the least-squares line by Python's
statistics.linear_regression, the residuals' standard deviation after the
line (n - 2 degrees of freedom), the slope's standard error, the line's
value at the last sample, and mean, RMS and the largest magnitude.

Reads "seconds offset_ns" lines from the file named, prints one JSON object."""
import json
import math
import statistics
import sys

t, y = [], []
for line in open(sys.argv[1]):
    if line.strip():
        a, b = line.split()
        t.append(float(a))
        y.append(float(b))
n = len(y)
out = {"count": n, "mean": statistics.fmean(y), "rms": math.sqrt(statistics.fmean([v * v for v in y])),
       "maxAbs": max(abs(v) for v in y), "span": t[-1] - t[0]}
if n >= 2:
    line = statistics.linear_regression(t, y)
    out["frequency"] = line.slope
    out["offset"] = line.intercept + line.slope * t[-1]
if n >= 3:
    residuals = [v - (line.intercept + line.slope * x) for x, v in zip(t, y)]
    variance = math.fsum(r * r for r in residuals) / (n - 2)
    centred = math.fsum((x - statistics.fmean(t)) ** 2 for x in t)
    out["residualSd"] = math.sqrt(variance)
    out["skew"] = math.sqrt(variance / centred)
print(json.dumps(out))
