#!/usr/bin/env python3
"""Writes the state fuzzer's seed corpus: real saved states, and the same states with the XML
tricks a crafted file would play (comments, CDATA, entities, quoting, nesting, look-alike tags).
usage: make_corpus.py PATH/TO/quillmor OUTDIR"""
import os
import re
import struct
import subprocess
import sys
import tempfile

MAGIC = 0x21324356


def wrap(text):
    body = text.encode("utf-8") + b"\0"
    return struct.pack("<II", MAGIC, len(body)) + body


def saved_state(tool, args):
    with tempfile.TemporaryDirectory() as tmp:
        state = os.path.join(tmp, "s.state")
        subprocess.run([tool, "render", *args, "--loops", "1", "-o", os.path.join(tmp, "x.wav"), "--save-state", state],
                       check=True, stdout=subprocess.DEVNULL)
        data = open(state, "rb").read()
    length = struct.unpack_from("<I", data, 4)[0]
    return data[8 : 8 + length].split(b"\0")[0].decode("utf-8")


def main(tool, out):
    os.makedirs(out, exist_ok=True)
    states = {
        "init": saved_state(tool, []),
        "brostep": saved_state(tool, ["--program", "Brostep Wobble"]),
        "organ": saved_state(tool, ["--program", "Harmonic Organ Bass", "--bars", "4", "--seed", "99"]),
    }
    base = states["init"]
    at = base.index("<PARAMS")
    header, root = base[:at], base[at:]
    head, rest = root.split(" ", 1)  # "<PARAMS" and its attributes
    seeds = dict(states)
    seeds["no-header"] = root
    seeds["comment"] = base.replace("><PARAM", "><!-- </PARAMS> --><PARAM", 1)
    seeds["cdata"] = base.replace("><PARAM", "><![CDATA[</PARAMS></PARAMS>]]><PARAM", 1)
    seeds["pi"] = header + "<?pi </PARAMS> ?>" + root
    seeds["entities"] = base.replace('id="cutoff"', 'id="cut&#111;ff"') + "&lt;&amp;&#60;"
    seeds["quotes"] = re.sub(r'id="cutoff" value="([^"]*)"', r"id='cutoff' value = '\1'", base)
    seeds["lookalike-attr"] = header + head + ' x="</a></a></a>" ' + rest
    seeds["nested"] = base.replace("</PARAMS>", "<a><a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a></a></PARAMS>")
    seeds["doctype"] = header + '<!DOCTYPE PARAMS [<!ENTITY e "<a><a>">]>' + root.replace("</PARAMS>", "&e;</PARAMS>")
    seeds["selfclose"] = base.replace("</PARAMS>", "<a/><b x='/>'/></PARAMS>")
    seeds["truncated"] = base[: len(base) // 2]
    seeds["empty-root"] = "<PARAMS/>"
    # Entity and character-reference tricks that once made a quote end where a scan did not expect.
    seeds["entity-past-quote"] = header + '<PARAMS a="&" b=\';">' + "<x>" * 200 + "'/>"
    seeds["charref-eats-quote"] = header + '<PARAMS a="&#x" b=\'">' + "<x>" * 200 + "'/>"
    seeds["charref-at-end"] = root + "&#x"
    seeds["unknown-entity"] = base.replace('id="cutoff"', 'id="&cut;"')
    seeds["many-attributes"] = header + "<PARAMS" + "".join(' a%d=""' % i for i in range(100)) + "/>"
    seeds["nan-values"] = re.sub(r'value="[^"]*"', 'value="nan"', base)
    for name, text in seeds.items():
        with open(os.path.join(out, name + ".state"), "wb") as f:
            f.write(wrap(text))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
