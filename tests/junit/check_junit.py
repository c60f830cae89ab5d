#!/usr/bin/python3
"""Reads a JUnit XML file with junitparser (as a CI consumer would) and
validates it against junit.xsd with lxml. Prints the counts junitparser saw
as JSON; exits 1 with the reason when either check fails."""
import json
import os
import sys

import junitparser
from lxml import etree


def main():
    path = sys.argv[1]
    schema = etree.XMLSchema(etree.parse(os.path.join(os.path.dirname(__file__), "junit.xsd")))
    doc = etree.parse(path)
    if not schema.validate(doc):
        print("schema: " + str(schema.error_log), file=sys.stderr)
        return 1
    xml = junitparser.JUnitXml.fromfile(path)
    suites = []
    for suite in xml:
        cases = []
        for case in suite:
            results = [{"tag": r._tag, "type": r.type, "message": r.message} for r in case.result]
            cases.append({"classname": case.classname, "name": case.name, "time": case.time,
                          "results": results})
        suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                       "errors": suite.errors, "time": suite.time,
                       "timestamp": suite.timestamp, "cases": cases})
    print(json.dumps({"tests": xml.tests, "failures": xml.failures, "errors": xml.errors,
                      "suites": suites}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
