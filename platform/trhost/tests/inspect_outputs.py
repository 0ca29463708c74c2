#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 the satclk developers
"""Reads trhost's output files with independent parsers and prints what they
hold as JSON, for trhost's tests.

metrics FILE: parsed by the Prometheus client library's text-format parser:
  {"families": {name: {"type": t, "help": h, "samples": [[name, labels, value]]}}}
svg FILE: parsed as XML: {"root": tag, "groups": {id: {"circle": n, "line": n, "polyline": n}}}
"""
import collections
import json
import sys
import xml.etree.ElementTree as ET


def metrics(path):
    from prometheus_client.parser import text_string_to_metric_families
    with open(path) as f:
        text = f.read()
    families = {}
    for family in text_string_to_metric_families(text):
        families[family.name] = {
            "type": family.type, "help": family.documentation,
            "samples": [[s.name, s.labels, s.value] for s in family.samples]}
    return {"families": families}


def svg(path):
    root = ET.parse(path).getroot()
    ns = "{http://www.w3.org/2000/svg}"
    groups = {}
    for g in root.iter(ns + "g"):
        counts = collections.Counter(child.tag.replace(ns, "") for child in g)
        groups[g.get("id")] = dict(counts)
    return {"root": root.tag.replace(ns, ""), "groups": groups}


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    print(json.dumps(metrics(path) if kind == "metrics" else svg(path)))
