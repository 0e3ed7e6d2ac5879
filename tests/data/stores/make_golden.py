#!/usr/bin/env python3
# Makes the golden files of the four service stores in golden/, one small file per format, each
# built from the plain XML text below:
#   config3.xml       the config document (server, online playlist, history, statistics, updates)
#   kxRecmdItems.dat  the recommendation catalogue cache
#   episodes.kxs      a seed file of three episodes
#   localpls2.xml     the local playlist
# The stores' files are the XML scrambled whole with the service key (key byte 0 at the first
# byte, no header); a seed file is the magic "MORVA\x01" followed by the XML scrambled from byte 6
# on. Paths name a user "/home/mei": tests/service/store_golden_test.cpp moves them under its
# temporary folder, so that the files they name can exist there.
# Standard library only. Run: python3 tests/data/stores/make_golden.py
import os

KEY = b"kx6Tq9Lw2Zr5Mv8B"  # ServiceScrambleKeyDefault() in service/service_config.cpp
MAGIC = b"MORVA\x01"
HOME = "/home/mei"
DATA = HOME + "/.local/share/tovalu"
VIDEOS = HOME + "/Videos"


def scramble(data):
    return bytes(b ^ KEY[i % len(KEY)] for i, b in enumerate(data))


def crlf(text):
    # Line ends as a printer on the handset leaves them; readers make them LF.
    return "\r\n".join(text.strip("\n").split("\n")).encode("utf-8") + b"\r\n"


CONFIG = f"""<?xml version="1.0" encoding="utf-8" ?>
<morva>
    <kxserver>
        <item svraddr="vod.example.net:2018" />
    </kxserver>
    <playlist>
        <item file="{DATA}/kxs/青春之歌-03.kxs" first_url="http://vod.example.net/kxs/qingchun.kxs?ep=3&amp;src=hot" title="青春之歌 第3集" playtime="2009-05-14 21:03:17" playedtime="1234000" mediatype="1" />
        <item file="{DATA}/kxs/amelie.kxs" first_url="http://vod.example.net/kxs/amelie.kxs" title="Le Fabuleux Destin d'Amélie — bande-annonce" playtime="2009-05-12 08:15:00" playedtime="45500" mediatype="0" />
    </playlist>
    <hismedia>
        <item RESULT="3" STATUS="7" OPENTYPE="2" KEY="qc-2009-e03" SRCKEY="src-qc-003" PLAYURL="http://media.example.net/play?id=8812&amp;seg=0" FILENAME="{DATA}/kxs/青春之歌-03.kxs" CTIME="1242306197" MODE="1" TYPE="1" V_VER="2" FPS="15" SIZE="52428800" DURATION="2710" RESOLUTION="320*240" TITLE="青春之歌 第3集" />
        <item RESULT="0" STATUS="4" OPENTYPE="5" KEY="am-trailer" SRCKEY="src-am" PLAYURL="http://media.example.net/am/trailer.3gp" FILENAME="{DATA}/kxs/amelie.kxs" CTIME="1242116100" MODE="2" TYPE="1" V_VER="0" FPS="12" SIZE="3145728" DURATION="125" RESOLUTION="176*144" TITLE="Amélie — café des 2 Moulins" />
    </hismedia>
    <preinfo>
        <item P_KEY="qc-2009-e03" P_PLAYURL="http://media.example.net/play?id=8812&amp;seg=0" P_FILENAME="{DATA}/kxs/青春之歌-03.kxs" P_MODE="1" P_SIZE="52428800" P_DURATION="2710" P_STARTTIME="1242306200" P_PLAYDUR="1234" P_BKCNT="6" P_BKDUR="42" FPS="14" RATE="384" CONNCFG="9" IAP="11" STOP="8" />
    </preinfo>
    <updinfo>
        <item TYPE="1" P_VER="2.1.7 测试版" STATUS="3" />
        <item TYPE="2" P_VER="2.1.5" STATUS="0" />
    </updinfo>
    <kxparams></kxparams>
</morva>
"""

CATALOGUE = """<?xml version="1.0" encoding="utf-8" ?>
<morva>
    <classstamp>
        <item updstamp="20090514" />
    </classstamp>
    <recmditems>
        <item TITLE="舌尖上的中国 第一集" CLASS="纪录片" KXS="http://vod.example.net/kxs/shejian-01.kxs" DUR="3725" DEGREE="7" />
        <item TITLE="故宫 · 肇建紫禁城" CLASS="纪录片" KXS="http://vod.example.net/kxs/gugong-01.kxs" DUR="2880" DEGREE="9" />
        <item TITLE="Le Petit Café — épisode 2" CLASS="Cinéma français" KXS="http://vod.example.net/kxs/cafe-02.kxs?lang=fr&amp;q=low" DUR="125" DEGREE="0" />
        <item TITLE="新闻联播 直播" CLASS="相关视频推荐" KXS="http://vod.example.net/kxs/live-news.kxs" DUR="0" DEGREE="4" />
    </recmditems>
</morva>
"""

# Document fields first (ver, mode 0: progressive download, type 1: sound only), then three media elements:
# lower-case names with url; upper-case names with url_ext before url; a "media_3" element whose
# empty url_ext counts as absent.
SEED = """<?xml version="1.0" encoding="utf-8"?>
<morva>
  <ver>1</ver>
  <mode>0</mode>
  <type>1</type>
  <title>青春之歌</title>
  <media>
    <title>青春之歌 第1集</title>
    <author>陈 导演</author>
    <copyright>© 2009 Studio Étoile</copyright>
    <comment>Première diffusion — 中文字幕</comment>
    <srckey>src-qc-001</srckey>
    <key>qc-2009-e01</key>
    <ctime>2009-05-14 20:00:00</ctime>
    <filename>qingchun_e01.m4a</filename>
    <url>http://media.example.net/qc/e01.m4a?q=hi&amp;t=0</url>
    <size>52428800</size>
    <duration>2710</duration>
    <save>1</save>
  </media>
  <MEDIA>
    <TITLE>青春之歌 第2集</TITLE>
    <AUTHOR>陈 导演</AUTHOR>
    <KEY>qc-2009-e02</KEY>
    <FILENAME>qingchun_e02.m4a</FILENAME>
    <URL_EXT>http://cdn.example.net/qc/e02.m4a</URL_EXT>
    <URL>http://media.example.net/qc/e02.m4a</URL>
    <SIZE>48234496</SIZE>
    <DURATION>2655</DURATION>
  </MEDIA>
  <media_3>
    <Title>青春之歌 第3集 (fin)</Title>
    <Url_Ext></Url_Ext>
    <Url>http://media.example.net/qc/e03.m4a</Url>
    <Size>50331648</Size>
    <Duration>2803</Duration>
    <Save>0</Save>
  </media_3>
</morva>
"""

LOCAL_PLAYLIST = f"""<?xml version="1.0" encoding="utf-8" ?>
<morva>
    <playlist>
        <item file="{VIDEOS}/周末/海边 日落.mp4" title="海边日落" playtime="2009-05-10 18:22:05" mediatype="0" />
        <item file="{VIDEOS}/Café de Flore.3gp" title="Café de Flore — répétition" playtime="2009-05-09 23:41:10" mediatype="1" />
        <item file="{VIDEOS}/クリップ &amp; 音楽.avi" title="クリップ &amp; 音楽" playtime="2009-05-01 07:00:00" mediatype="0" />
    </playlist>
</morva>
"""


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
    os.makedirs(out, exist_ok=True)
    files = {
        "config3.xml": scramble(crlf(CONFIG)),
        "kxRecmdItems.dat": scramble(crlf(CATALOGUE)),
        "episodes.kxs": MAGIC + scramble(SEED.encode("utf-8")),
        "localpls2.xml": scramble(crlf(LOCAL_PLAYLIST)),
    }
    for name, data in files.items():
        assert len(data) < 4096, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
