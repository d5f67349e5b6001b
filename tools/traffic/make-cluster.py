#!/usr/bin/env python3
# Writes tools/traffic/cluster.txt, the demo's traffic: a DX cluster node's
# channel as a TNC monitors it, long enough (about 130 spots in some 600
# packets, ten minutes at the demo's packet a second) that no spot comes back
# within minutes. Each spot goes out once per connected user, as a node sends
# it; propagation reports, announcements, prompts, beacons and other stations
# come between. Calls use the Q prefixes, which no country holds, so no real
# station is named. Deterministic: the same file every run.
# Usage: tools/traffic/make-cluster.py > tools/traffic/cluster.txt
import random

rng = random.Random(7300)
node = "Q0NODE-1"
users = ["Q1USR", "Q2USR-2", "N0CALL"]
digi = "Q0DIGI-3"

letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def call(short=False):
    body = "".join(rng.choice(letters) for _ in range(rng.choice([2, 3] if not short else [2])))
    return "Q%d%s" % (rng.randrange(10), body)


spotters = [call() + rng.choice(["", "", "", "-2", "-1"]) for _ in range(25)]

# (band low, band high, mode words) in kHz, weighted towards the busy bands.
segments = [
    (1820.0, 1840.0, ["CW"]), (3500.0, 3560.0, ["CW"]), (3700.0, 3790.0, ["SSB"]),
    (7000.0, 7035.0, ["CW"]), (7040.0, 7040.0, ["RTTY"]), (7080.0, 7190.0, ["SSB"]),
    (10100.0, 10130.0, ["CW"]), (14000.0, 14060.0, ["CW"]), (14080.0, 14090.0, ["RTTY"]),
    (14150.0, 14340.0, ["SSB"]), (18068.0, 18095.0, ["CW"]), (18120.0, 18160.0, ["SSB"]),
    (21000.0, 21060.0, ["CW"]), (21200.0, 21440.0, ["SSB"]), (24890.0, 24920.0, ["CW"]),
    (28000.0, 28060.0, ["CW"]), (28400.0, 28600.0, ["SSB"]), (50080.0, 50150.0, ["CW", "SSB"]),
]
ft8 = [1840.0, 3573.0, 7074.0, 10136.0, 14074.0, 18100.0, 21074.0, 24915.0, 28074.0, 50313.0]
grids = ["FN20", "JO01", "JN48", "IO91", "KP20", "EM85", "PM95", "QF22", "GG87", "KN34", "LO45"]


def comment(mode):
    if mode == "FT8":
        return rng.choice(["FT8 -%02ddB" % rng.randrange(3, 22), "FT8 %s<ES>%s" % (
            rng.choice(grids), rng.choice(grids)), "FT8 tnx QSO", "FT8 -%ddB %s" % (
            rng.randrange(3, 22), rng.choice(grids))])
    if mode == "CW":
        return rng.choice(["CW 599", "CW up %d" % rng.randrange(1, 4), "CW QRP 5W tnx", "CW loud",
                           "599 in %s" % rng.choice(grids), "CW QSX up 2", "tnx QSO", "CQ CQ",
                           "CW %d wpm" % rng.randrange(18, 34), "CW IOTA EU-%03d" % rng.randrange(1, 190)])
    if mode == "RTTY":
        return rng.choice(["RTTY up 1", "RTTY 599", "RTTY contest", "RTTY up 1.5"])
    return rng.choice(["SSB 59 in EU", "SSB list op pse QRX", "SSB 5/9 tnx", "SSB QSX %d" % rng.randrange(
        14195, 14260, 5), "SSB big pile-up", "SSB split up 5", "59 %s" % rng.choice(grids), "SSB pse QSY"])


def spot(minute):
    if rng.random() < 0.25:
        freq, mode = rng.choice(ft8), "FT8"
    else:
        low, high, modes = rng.choice(segments)
        freq = round(rng.uniform(low, high) * 10) / 10
        mode = rng.choice(modes)
    dx = call() + rng.choice([""] * 8 + ["/P", "/MM", "/QRP", "/M"])
    text = "DX de %-10s%8.1f  %-13s%-30s %02d%02dZ" % (
        rng.choice(spotters) + ":", freq, dx, comment(mode)[:30], 14 + minute // 60, minute % 60)
    assert len(text) == 75, text
    return text


def wwv(minute):
    sfi = rng.randrange(120, 170)
    return "WWV de Q5WWV <%02d>:   SFI=%d, A=%d, K=%d, No Storms -> No Storms" % (
        (14 + minute // 60) % 24, sfi, rng.randrange(3, 15), rng.randrange(1, 4))


lines = []
seen = set()
minute = 12
count = 0
while count < 130:
    text = spot(minute)
    key = text[6:39]
    if key in seen:
        continue
    seen.add(key)
    count += 1
    bells = "\a\a" if rng.random() < 0.2 else ""
    via = "," + digi + "*" if rng.random() < 0.2 else ""
    for user in users[: rng.choice([2, 3, 3])]:
        lines.append("%s>%s%s: %s%s" % (node, user, via, text, bells))
    for _ in range(rng.choice([0, 1, 1, 1, 2, 2, 3])):
        r = rng.random()
        if r < 0.22:
            user = rng.choice(users)
            lines.append("%s>%s: %s de %s %02d:%02d >" % (node, user, user, node, 14 + minute // 60,
                                                         minute % 60))
        elif r < 0.4:
            lines.append("%s>%s: %s" % (rng.choice(users), node, rng.choice(
                ["sh/dx 5", "sh/wwv", "sh/dx/20 on 20m", "dir", "sh/u", "set/nobeep"])))
        elif r < 0.55:
            station = call() + "-" + str(rng.choice([7, 9, 10]))
            lines.append("%s>APRS,WIDE1-1: !%02d%05.2fN/%03d%05.2fW>%s" % (
                station, rng.randrange(30, 60), rng.uniform(0, 60), rng.randrange(60, 120),
                rng.uniform(0, 60), rng.choice(["mobile", "QRV 145.500", "on the road"])))
        elif r < 0.65:
            for user in users[:2]:
                lines.append("%s>%s: %s" % (node, user, wwv(minute)))
        elif r < 0.75:
            who = rng.choice(spotters)
            note = rng.choice(["6m es into EU now, check 50.313 FT8", "QRT for today, 73",
                               "contest this weekend, pse QSY off 14.025",
                               "nice opening to JA on 15m", "anyone copy the beacon on 28.222?"])
            for user in users[:2]:
                lines.append("%s>%s: To ALL de %s: %s" % (node, user, who.split("-")[0], note))
        elif r < 0.85:
            lines.append("%s>BEACON,WIDE2-1: %s digipeater, Hilltop site, 145.050" % (digi, digi))
        else:
            lines.append("%s>BEACON: Q0NODE DX cluster on 144.930, connect %s for spots and WWV" % (
                node, node))
    if count % 12 == 0:
        minute += 1

print("\n".join(lines))
