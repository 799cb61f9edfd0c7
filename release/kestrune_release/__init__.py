"""The Python tools of the release: the licence notices and SBOMs of the Windows downloads, their
build record, and the comparison of two builds of a download.

Run as python3 -m kestrune_release COMMAND ... with release/ on PYTHONPATH, under Debian's
/usr/bin/python3, which has the Debian packages the tools read with (libraries.py).
"""
