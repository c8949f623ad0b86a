#!/usr/bin/env python3
"""Writes a stream of realistic requests for the ad-filter benchmarks.

Each line is "<page URL>\t<request URL>\t<type>", the type one of document,
script, image, stylesheet, xhr, subdocument, font, media, ping, other. Hosts
come from the filter lists themselves (so rules really fire) and from the
list of real allowed domains (the common case); paths mix plain asset names
with path fragments the lists name. The same seed gives the same stream.

usage: adfilter_requests.py <data dir> <out file> [count] [seed]
"""
import random
import re
import sys

data, out = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)

host_rule = re.compile(r"^\|\|([a-z0-9.-]+\.[a-z]{2,})[\^/]")
list_hosts, path_bits = [], []
for name in ("easylist.txt", "easyprivacy.txt", "adguard-tracking.txt"):
    with open(f"{data}/{name}", encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "!#[" or "#" in line or line.startswith("@@"):
                continue
            m = host_rule.match(line)
            if m:
                list_hosts.append(m.group(1))
                continue
            pat = line.split("$", 1)[0]
            if pat.startswith("/") and pat.endswith("/"):
                continue
            pat = pat.strip("|*").replace("^", "/").replace("*", "x")
            if 4 <= len(pat) <= 40 and " " not in pat:
                path_bits.append(pat if pat.startswith("/") else "/" + pat)

with open(f"{data}/allowed-domains.txt", encoding="utf-8") as f:
    pages = [l.strip() for l in f if l.strip()][:20000]

assets = ["/", "/index.html", "/static/js/app.js", "/assets/main.css", "/img/logo.png",
          "/api/v1/items?id=42", "/fonts/Inter.woff2", "/video/clip.mp4", "/wp-content/uploads/photo.jpg",
          "/cdn-cgi/scripts/x.js", "/search?q=shoes&page=2", "/static/Bundle.MIN.js?v=3"]
types = ["script", "image", "image", "image", "stylesheet", "xhr", "xhr", "subdocument", "font",
         "media", "ping", "other"]

with open(out, "w", encoding="utf-8") as w:
    for _ in range(count):
        page_host = rng.choice(pages)
        if rng.random() < 0.3:
            page_host = "www." + page_host
        page = f"https://{page_host}/article/{rng.randrange(1000)}"
        r = rng.random()
        if r < 0.04:
            w.write(f"{page}\t{page}\tdocument\n")
            continue
        if r < 0.35:
            host = rng.choice(list_hosts)
        elif r < 0.55:
            host = page_host
        else:
            host = "cdn." + rng.choice(pages)
        path = rng.choice(path_bits) if rng.random() < 0.25 else rng.choice(assets)
        if not path.startswith("/"):
            path = "/" + path
        w.write(f"{page}\thttps://{host}{path}\t{rng.choice(types)}\n")
