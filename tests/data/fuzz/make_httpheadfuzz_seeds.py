#!/usr/bin/env python3
# Makes the seeds of the httpheadfuzz target in httpheadfuzz/: a control byte (bit 0: through a
# proxy; bits 1-2: the range asked, 0 none, 1 0-9999, 2 100-199, 3 307200-409599; bit 3: a POST;
# bits 4-7: where the reply is cut in two, in sixteenths) followed by a reply: head and body.
import os


def control(rng=1, proxy=False, post=False, cut=7):
    return bytes([(1 if proxy else 0) | rng << 1 | (8 if post else 0) | cut << 4])


def head(status_line, *lines):
    return (status_line + "\r\n" + "".join(line + "\r\n" for line in lines) + "\r\n").encode()


BODY = bytes(range(48, 58)) * 4
WML = b'<wml><a href="http://127.0.0.1:8080/dir/file.mp4">go</a></wml>'
PAD = "X-Pad: " + "p" * 1500

seeds = {
    # Replies that are read.
    "ok_206.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/1000",
                                   "Content-Length: 40") + BODY,
    "ok_206_unknown_total.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/*",
                                                 "Content-Length: 40") + BODY,
    "ok_206_no_total.bin": control(2) + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 100-139",
                                             "Content-Length: 40") + BODY,
    "ok_200_whole.bin": control(0, cut=3) + head("HTTP/1.0 200 OK", "Content-Type: video/mp4",
                                                  "Content-Length: 40", "Connection: close") + BODY,
    "ok_200_for_range_from_0.bin": control(1, cut=12) + head("HTTP/1.1 200 OK", "content-length:   40") + BODY,
    "ok_post_reply.bin": control(1, post=True) + head("HTTP/1.1 200 OK", "Content-Length: 40") + BODY,
    "ok_length_repeated.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 40",
                                                "Content-Length: 40, 40") + BODY,
    "ok_range_repeated.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/1000",
                                              "content-range:bytes 0-39/1000", "Content-Length: 40") + BODY,
    "ok_folded_other_header.bin": control(0) + head("HTTP/1.1 200 OK", "X-Note: a", "\tmore", " Content-Length: 9",
                                                    "Content-Length: 40") + BODY,
    "ok_long_head.bin": control(cut=1) + head("HTTP/1.1 206 Partial Content", PAD, "Content-Range: bytes 0-39/40",
                                              "Content-Length: 40") + BODY,
    "ok_keep_alive_close.bin": control(0) + head("HTTP/1.1 200 OK", "Connection: keep-alive",
                                                 "Connection: close", "Content-Length: 40") + BODY,
    "gateway_page.bin": control(0, proxy=True, cut=9) + head(
        "HTTP/1.1 200 OK", "Content-Type: text/vnd.wap.wml; charset=UTF-8",
        "Content-Length: %d" % len(WML)) + WML,
    "ok_wml_direct.bin": control(0, cut=9) + head(
        "HTTP/1.1 200 OK", "Content-Type: text/vnd.wap.wml;charset=utf-8", "Content-Length: %d" % len(WML)) + WML,
    "ok_chunked_alone.bin": control(0) + head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked") +
    b"28\r\n" + BODY + b"\r\n0\r\n\r\n",
    "ok_no_length.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Type: a/b") + BODY,
    # Redirects.
    "redirect_302.bin": control() + head("HTTP/1.1 302 Found", "Location: http://other:81/x"),
    "redirect_301_relative.bin": control() + head("HTTP/1.1 301 Moved", "LOCATION:/new/p"),
    "redirect_303_post.bin": control(post=True) + head("HTTP/1.1 303 See Other", "Location: next.mp4"),
    "redirect_307_no_location.bin": control() + head("HTTP/1.1 307 Temporary Redirect", "Content-Length: 0"),
    "redirect_308_same_twice.bin": control() + head("HTTP/1.1 308 Permanent Redirect", "Location: /a",
                                                    "location: /a"),
    # Replies that are refused.
    "refused_404.bin": control() + head("HTTP/1.1 404 Not Found", "Content-Length: 9") + b"not found",
    "refused_416.bin": control(3) + head("HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */307200",
                                         "Content-Length: 0"),
    "refused_416_two_totals.bin": control(3) + head("HTTP/1.1 416 Range Not Satisfiable",
                                                    "Content-Range: bytes */307200",
                                                    "Content-Range: bytes */400000"),
    "refused_no_reason.bin": control() + head("HTTP/1.1 200", "Content-Length: 40") + BODY,
    "refused_four_digit_status.bin": control() + head("HTTP/1.1 0200 OK", "Content-Length: 40") + BODY,
    "refused_206_elsewhere.bin": control(2) + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 104-143/1000",
                                                   "Content-Length: 40") + BODY,
    "refused_206_no_range.bin": control(2) + head("HTTP/1.1 206 Partial Content", "Content-Length: 40") + BODY,
    "refused_200_for_later_range.bin": control(2) + head("HTTP/1.1 200 OK", "Content-Length: 40") + BODY,
    "refused_chunked_with_length.bin": control() + head(
        "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/1000", "Transfer-Encoding: chunked",
        "Content-Length: 40") + b"28\r\n" + BODY + b"\r\n0\r\n\r\n",
    "refused_length_then_coding.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 40",
                                                        "Transfer-Encoding: gzip, chunked") + BODY,
    "refused_two_lengths.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 40",
                                                 "Content-Length: 1000") + BODY,
    "refused_length_list.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 40, 9") + BODY,
    "refused_length_not_number.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 4x") + BODY,
    "refused_length_folded.bin": control(0) + head("HTTP/1.1 200 OK", "Content-Length: 40", " 9") + BODY,
    "refused_two_ranges.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/1000",
                                               "Content-Range: bytes 0-39/5000", "Content-Length: 40") + BODY,
    "refused_range_list.bin": control() + head("HTTP/1.1 206 Partial Content",
                                               "Content-Range: bytes 0-39/1000, bytes 0-39/1000",
                                               "Content-Length: 40") + BODY,
    "refused_range_not_number.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-x/1000",
                                                     "Content-Length: 40") + BODY,
    "refused_range_past_total.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/10",
                                                     "Content-Length: 40") + BODY,
    "refused_range_backwards.bin": control(2) + head("HTTP/1.1 206 Partial Content",
                                                     "Content-Range: bytes 100-50/1000", "Content-Length: 40") + BODY,
    "refused_length_not_range.bin": control() + head("HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-39/1000",
                                                     "Content-Length: 46") + b"28\r\n" + BODY + b"\r\n",
    "refused_two_locations.bin": control() + head("HTTP/1.1 302 Found", "Location: /a", "Location: /b"),
    "refused_redirect_framed_two_ways.bin": control() + head("HTTP/1.1 302 Found", "Location: /a",
                                                             "Content-Length: 3", "Transfer-Encoding: chunked"),
    "refused_head_too_long.bin": control(cut=8) + b"HTTP/1.1 200 OK\r\nX-Pad: " + b"q" * 21000,
    "bare_line_feeds.bin": control(0) + b"HTTP/1.1 200 OK\nContent-Length: 40\n\n" + BODY + b"\r\n\r\n",
}

os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "httpheadfuzz"))
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
