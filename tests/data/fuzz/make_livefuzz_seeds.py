#!/usr/bin/env python3
# Makes the seeds of the livefuzz target in livefuzz/: a control byte (bit 0: the XML is
# scrambled with the service's default key; the other bits: where the fuzz target cuts the reply)
# followed by a STRAVO_DOWNLOAD reply: magic, big-endian XML length, XML, segment bytes.
import os
import struct

KEY = b"kx6Tq9Lw2Zr5Mv8B"  # ServiceScrambleKeyDefault() in service/service_config.cpp
MAGIC = b"MORVA\x01"


def scramble(text):
    return bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(text))


def reply(xml, payload=b"", scrambled=False, length=None):
    body = scramble(xml) if scrambled else xml
    return MAGIC + struct.pack(">I", len(xml) if length is None else length) + body + payload


def head(result, size, extra=b""):
    return (b'<?xml version="1.0" encoding="UTF-8"?><STRAVO><RESULT>%d</RESULT><SEG_SEQNO>8</SEG_SEQNO>'
            b"<SEG_DURATION>4000</SEG_DURATION><SEG_SIZE>%d</SEG_SIZE>%s</STRAVO>" % (result, size, extra))


seeds = {
    "seed_plain_ok.bin": b"\x20" + reply(head(0, 500000), bytes(range(64))),
    "seed_scrambled_ok.bin": b"\x41" + reply(head(0, 307200), bytes(range(64)), scrambled=True),
    "seed_error_result.bin": b"\x10" + reply(b"<STRAVO><RESULT>5</RESULT></STRAVO>"),
    "seed_markup.bin": b"\x06" + reply(b"\xef\xbb\xbf<?xml version='1.0'?><!DOCTYPE STRAVO><!-- c --><STRAVO a='1'>"
                                       b"<X b=\"2\"><Y/><![CDATA[<z>]]>t</X><RESULT> 0 </RESULT>"
                                       b"<SEG_SIZE>12</SEG_SIZE><?pi x?></STRAVO>\r\n", b"data"),
    "seed_bad_length.bin": b"\x00" + reply(head(0, 500000), length=0xFFFFFFFF),
}
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "livefuzz"))
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
