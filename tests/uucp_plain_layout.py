#!/usr/bin/python3
# Moves the execute and data files Taylor uucp received from a system (its SYSTEM/X./ and D./)
# into a gateway link's spool directory in the plain layout: X.NAME becomes NAME.X, the data file
# its I line names takes the first name variant, made by the rmail/rnews adapter's own rule (an
# implementation apart from the gateway's).
#
#   uucp_plain_layout.py RECEIVED_DIR LINK_DIR SYSTEM
import importlib.machinery
import importlib.util
import os
import shutil
import sys

here = os.path.dirname(os.path.realpath(__file__))
loader = importlib.machinery.SourceFileLoader(
    "crvlink_uuxqt", os.path.join(here, "..", "scripts", "uuxqt", "crvlink-uuxqt"))
spec = importlib.util.spec_from_loader("crvlink_uuxqt", loader)
adapter = importlib.util.module_from_spec(spec)
loader.exec_module(adapter)

received, link, system = sys.argv[1], sys.argv[2], sys.argv[3]
moved = 0
xdir, ddir = os.path.join(received, "X."), os.path.join(received, "D.")
for xname in sorted(os.listdir(xdir)):
    with open(os.path.join(xdir, xname), "rb") as f:
        text = f.read().decode("latin-1")
    iname = ""
    for line in text.splitlines():
        if line.startswith("I "):
            iname = line[2:].strip()
    if not iname:
        sys.exit("no I line in " + xname)
    shutil.move(os.path.join(ddir, iname), os.path.join(link, adapter.data_file_name(iname, system)))
    shutil.move(os.path.join(xdir, xname), os.path.join(link, xname[2:] + ".X"))
    moved += 1
print(moved)
