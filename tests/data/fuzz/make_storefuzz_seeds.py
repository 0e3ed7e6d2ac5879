#!/usr/bin/env python3
# Makes the seeds of the store fuzz targets (tools/storefuzz): seedfuzz/, catalogfuzz/ and
# storedocfuzz/, each file a control byte followed by the input as the target's header describes.
# Run: python3 tests/data/fuzz/make_storefuzz_seeds.py. The found_*.bin files next to them are
# inputs the targets once failed on, kept as seeds.
import os
import struct
import zlib

KEY = b"kx6Tq9Lw2Zr5Mv8B"  # ServiceScrambleKeyDefault() in service/service_config.cpp
MAGIC = b"MORVA\x01"


def scramble(data):
    return bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(data))


def u32(value):
    return struct.pack(">I", value)


def stravo(values):
    return b'<?xml version="1.0" encoding="UTF-8"?><STRAVO>' + b"".join(
        b"<%s>%s</%s>" % (k, v, k) for k, v in values) + b"</STRAVO>"


def long_reply(xml, payload):
    return MAGIC + u32(len(xml)) + scramble(xml) + payload


def record(xml):
    return u32(len(xml) + 5) + b"\x07" + u32(len(xml)) + xml


def item(title, cls=b"", dur=b"125", degree=b"3"):
    xml = b"<MORVA><TITLE>" + title + b"</TITLE>"
    if cls:
        xml += b"<CLASS>" + cls + b"</CLASS>"
    return xml + (b"<KXS>http://127.0.0.1/%s.kxs</KXS><DUR>%s</DUR><DEGREE>%s</DEGREE>"
                  b"<PIC_FMT>1</PIC_FMT><PIC_URL>http://127.0.0.1/p.jpg</PIC_URL></MORVA>" % (title, dur, degree))


records = record(item(b"a", "新闻".encode())) + record(item(b"b")) + record(item(b"c", "电影".encode()))
payload = zlib.compress(records)
hot = long_reply(stravo([(b"NUM", b"3"), (b"DATALEN", b"%d" % len(payload)), (b"ZIP", b"1"),
                         (b"UPDSTAMP", b"42")]), payload)

seed_xml = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><morva><ver>2</ver><mode>0</mode><type>0</type>"
            "<title>系列 café</title><media><title>第1集</title><url>http://127.0.0.1/1.mp4</url>"
            "<size>1000</size><duration>60</duration></media><mode>1</mode><MEDIA><TITLE>live</TITLE>"
            "<URL_EXT>http://127.0.0.1/live</URL_EXT></MEDIA></morva>").encode()

cache_xml = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><morva><classstamp><item updstamp=\"42\" /></classstamp>"
             "<recmditems><item TITLE=\"a\" CLASS=\"新闻\" KXS=\"http://127.0.0.1/a.kxs\" DUR=\"125\" />"
             "<item TITLE=\"b\" CLASS=\"\" KXS=\"http://127.0.0.1/b.kxs\" /></recmditems></morva>").encode()

config_xml = ("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"127.0.0.1:2018\" />"
              "</kxserver><playlist><item title=\"é\" file=\"kxs/a.kxs\" first_url=\"http://127.0.0.1/a\" "
              "playtime=\"\" playedtime=\"10\" mediatype=\"1\" /><item title=\"up\" file=\"../sentinel.kxs\" "
              "first_url=\"u\" /><item title=\"link\" file=\"kxs/link.kxs\" first_url=\"l\" /></playlist>"
              "<hismedia><item FILENAME=\"h.kxs\" PLAYURL=\"http://127.0.0.1/h\" CTIME=\"5\" RESULT=\"1\" /></hismedia>"
              "<preinfo><item P_FILENAME=\"p\" P_PLAYDUR=\"9\" /></preinfo><updinfo><item VER=\"1.2\" /></updinfo>"
              "<kxparams></kxparams></morva>").encode()

playlist_xml = ("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><playlist>"
                "<item file=\"/tmp/假期 café.mp4\" title=\"假期\" playtime=\"\" mediatype=\"0\" />"
                "<item file=\"relative.mp4\" title=\"r\" mediatype=\"1\" /></playlist></morva>").encode()

seeds = {
    "seedfuzz/plain_xml.bin": b"\x01" + seed_xml,
    "seedfuzz/image.bin": b"\x02" + MAGIC + scramble(seed_xml),
    "seedfuzz/opened.bin": b"\x03" + seed_xml.replace(b"><", b">\r\n<"),
    "catalogfuzz/hot_reply.bin": b"\x00" + hot,
    "catalogfuzz/payload.bin": b"\x05" + records,
    "catalogfuzz/records.bin": b"\x02" + records + u32(0xFFFFFFFC) + b"\x07",
    "catalogfuzz/cache.bin": b"\x03" + cache_xml,
    "storedocfuzz/config.bin": b"\x00" + config_xml,
    "storedocfuzz/playlist.bin": b"\x01" + playlist_xml,
}
here = os.path.dirname(os.path.abspath(__file__))
for name, data in seeds.items():
    path = os.path.join(here, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
