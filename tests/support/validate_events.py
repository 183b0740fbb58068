#!/usr/bin/env python3
"""Checks event lines against the event schema, one verdict per line: "ok", or "error: WHY"; says
"ready" first, once the schema is loaded.

    validate_events.py SCHEMA < lines
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    jsonschema = None

with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
if jsonschema is not None:
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
print("ready", flush=True)

for line in sys.stdin:
    if jsonschema is None:
        verdict = "error: no JSON Schema validator (Debian: python3-jsonschema)"
    else:
        try:
            errors = [e.message for e in validator.iter_errors(json.loads(line))]
            verdict = "error: " + "; ".join(errors) if errors else "ok"
        except json.JSONDecodeError as e:
            verdict = f"error: not JSON: {e}"
    print(verdict.replace("\n", " "), flush=True)
