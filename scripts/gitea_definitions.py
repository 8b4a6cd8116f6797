#!/usr/bin/env python3
"""Writes the table of Gitea's API definitions that the scripted Gitea is checked against.

    scripts/gitea_definitions.py GITEA_GIT_DIR > testing/data/gitea_definitions.json

GITEA_GIT_DIR is a clone of Gitea (bare or not) that has the tags below. For each tag the
API definition templates/swagger/v1_json.tmpl is read with `git show`, and the table keeps,
under the version's number:
  - tag: the tag it was read from;
  - routes: each route runhound reads that the version has, and the definition of its 200
    answer ("CommitStatus[]" for an array of CommitStatus);
  - definitions: the sorted property names of the definitions those answers are made of;
  - refs: "Definition.property" -> the definition of the object (or of each element of
    the array) that property holds.
Python 3 standard library only.
"""

import json
import re
import subprocess
import sys

TAGS = ["v1.23.8", "v1.24.7", "v1.25.4", "v1.26.3", "v1.27.0-rc0"]

# The GET routes runhound reads, as the definition spells them.
ROUTES = [
    "/version",
    "/user",
    "/repos/{owner}/{repo}/actions/tasks",
    "/repos/{owner}/{repo}/actions/runs",
    "/repos/{owner}/{repo}/actions/runs/{run}",
    "/repos/{owner}/{repo}/actions/runs/{run}/jobs",
    "/repos/{owner}/{repo}/actions/jobs",
    "/repos/{owner}/{repo}/commits/{ref}/statuses",
    "/repos/{owner}/{repo}/releases",
    "/repos/{owner}/{repo}/releases/tags/{tag}",
    "/repos/{owner}/{repo}/pulls/{index}",
    "/user/actions/jobs",
    "/orgs/{org}/actions/jobs",
]

# What those answers are made of, nested objects included.
DEFINITIONS = [
    "ActionTask", "ActionTaskResponse", "ActionWorkflowRun", "ActionWorkflowRunsResponse",
    "ActionWorkflowJob", "ActionWorkflowJobsResponse", "ActionWorkflowStep", "CommitStatus",
    "Release", "Attachment", "ServerVersion", "User", "Repository", "PullRequest", "PRBranchInfo",
]


def swagger(git_dir, tag):
    text = subprocess.run(
        ["git", "-C", git_dir, "show", tag + ":templates/swagger/v1_json.tmpl"],
        check=True, capture_output=True, text=True).stdout
    # The file is a Go template: {{AppSubUrl | JSEscape}}, {{.SwaggerAppVer}} and the like
    # are filled in when it is served. None of them names a field, so each goes.
    return json.loads(re.sub(r"{{.*?}}", "", text))


def ref_name(schema):
    """The definition a schema refers to, with [] for an array of one; None if it names none."""
    if "$ref" in schema:
        return schema["$ref"].rsplit("/", 1)[-1]
    if schema.get("type") == "array" and "$ref" in schema.get("items", {}):
        return schema["items"]["$ref"].rsplit("/", 1)[-1] + "[]"
    for part in schema.get("allOf", []):
        if "$ref" in part:
            return ref_name(part)
    return None


def table(doc):
    routes = {}
    for route in ROUTES:
        get = doc["paths"].get(route, {}).get("get")
        if get is None:
            continue
        answer = get["responses"]["200"]
        if "$ref" in answer:
            answer = doc["responses"][answer["$ref"].rsplit("/", 1)[-1]]
        routes[route] = ref_name(answer["schema"])
    definitions, refs = {}, {}
    for name in DEFINITIONS:
        definition = doc["definitions"].get(name)
        if definition is None:
            continue
        properties = definition.get("properties", {})
        definitions[name] = sorted(properties)
        for prop in sorted(properties):
            target = ref_name(properties[prop])
            if target is None:
                continue
            target = target.removesuffix("[]")
            # A reference to a string (CommitStatusState) holds no object.
            if doc["definitions"].get(target, {}).get("type") == "object":
                refs[name + "." + prop] = target
    return {"routes": routes, "definitions": definitions, "refs": refs}


def names(items, first, indent):
    """A list of strings as JSON, wrapped at 100 columns, its first line after `first`
    columns and the others after `indent`."""
    lines, line, start = [], "", first + 1
    for item in items:
        word = json.dumps(item)
        if line and start + len(line) + len(word) + 4 > 100:
            lines.append(line + ",")
            line, start = "", len(indent)
        line = line + ", " + word if line else word
    lines.append(line)
    return "[" + ("\n" + indent).join(lines) + "]"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: scripts/gitea_definitions.py GITEA_GIT_DIR")
    out = []
    for tag in TAGS:
        t = table(swagger(sys.argv[1], tag))
        block = ['  %s: {' % json.dumps(tag.removeprefix("v")), '    "tag": %s,' % json.dumps(tag)]
        block.append('    "routes": {')
        block.append(",\n".join('      %s: %s' % (json.dumps(r), json.dumps(d))
                                for r, d in t["routes"].items()))
        block.append('    },')
        block.append('    "definitions": {')
        block.append(",\n".join('      %s: %s' % (json.dumps(d), names(p, 8 + len(json.dumps(d)), " " * 8))
                                for d, p in t["definitions"].items()))
        block.append('    },')
        block.append('    "refs": {')
        block.append(",\n".join('      %s: %s' % (json.dumps(r), json.dumps(d))
                                for r, d in t["refs"].items()))
        block.append('    }')
        block.append('  }')
        out.append("\n".join(block))
    text = "{\n" + ",\n".join(out) + "\n}\n"
    json.loads(text)  # the hand-made layout is still JSON
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
