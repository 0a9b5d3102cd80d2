"""The extra documents the benchmark serves from the stand-in site: a slow
guide, a memory bomb and a dense guide. bench.py writes them under the site's
root before the site starts.

The slow and bomb documents are byte for byte those of the tests' fixtures
(tests/support/GuideFixtures.h slowFirstPage(), tests/tst_guideworkers.cpp
fontBomb()), so that the benchmark and the tests speak of the same files.
"""

import html
import os
import random
import subprocess
import tempfile
import zlib
from pathlib import Path


# --- documents written object by object, as the fixtures write them -----------

def hand_made(objects, trailer=b""):
    """A PDF of the given objects; object 1 is the catalogue."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, obj in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + obj + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R " % (len(objects) + 1) + trailer
            + b">>\nstartxref\n%d\n%%%%EOF\n" % xref)
    return bytes(out)


def stream(content, dictionary=b""):
    return b"<< /Length %d " % len(content) + dictionary + b">>\nstream\n" + content + b"\nendstream"


def slow_first_page(repeats=300):
    """Two A4 pages: the first fills 20,000 small squares 300 times over, which
    takes Poppler tens of seconds; the second is a red box drawn at once."""
    squares = bytearray(b"0 0 1 rg\n")
    for i in range(20000):
        squares += b"%d %d 9 9 re f\n" % (i * 7919 % 585, i * 104729 % 832)
    page = b"/F Do\n" * repeats
    return hand_made([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                      b"/Resources << /XObject << /F 5 0 R >> >> >>",
                      stream(page), stream(bytes(squares), b"/Type /XObject /Subtype /Form /BBox [0 0 595 842]"),
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R >>",
                      stream(b"1 0 0 rg 20 700 200 100 re f")])


def font_bomb(mibs=3000):
    """A TrueType font whose embedded file inflates to `mibs` MiB of zeros, in
    a stream of a few MiB."""
    compressor = zlib.compressobj(9)
    # A full flush leaves nothing for the next MiB to refer back to, so the
    # same bytes stand for every further MiB of zeros.
    first = compressor.compress(bytes(1 << 20)) + compressor.flush(zlib.Z_FULL_FLUSH)
    header, mib = first[:2], first[2:]
    length = mibs << 20
    adler = ((length % 65521) << 16) | 1  # of n zeros: a = 1, b = n mod 65521
    data = header + mib * mibs + b"\x03\x00" + adler.to_bytes(4, "big")
    return hand_made([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        stream(b"BT /F1 24 Tf 20 700 Td (Bomb) Tj ET"),
        b"<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 32 /Widths [500] "
        b"/FontDescriptor 6 0 R >>",
        b"<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
        b"/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
        stream(data, b"/Filter /FlateDecode /Length1 %d" % length)])


# --- the dense guide, printed by Chromium ---------------------------------------

SERIES = ["ヒットパレード", "新譜ピックアップ", "リクエストアワー", "ノンストップ", "アーティスト特集",
          "ランキング TOP30", "ニューカマー", "セレクション", "ベストヒット", "名盤アーカイブス",
          "ライブ音源特集", "年代別ベスト", "カバー特集", "メロウ・タイム", "デュエット特集", "名曲物語",
          "深夜の音楽便", "週末ドライブ", "朝の目覚まし", "午後の喫茶室", "放課後ラジオ", "夜更かし倶楽部"]
GENRES = ["J-POP", "歌謡曲", "演歌", "ジャズ", "クラシック", "ロック", "ソウル", "ワールド", "ボサノヴァ",
          "フォーク", "吹奏楽", "映画音楽", "アニメソング", "民謡", "ハワイアン", "シャンソン"]
ADDED = ["～懐かしの名曲と最新ヒットを一挙に～", "（再放送）", "特別編成・全曲ノーカット", "聴取者からの投稿特集",
         "春の新作を紹介", "季節の歌をお届けします", "作曲家の横顔と代表作", "番組初登場の歌手を迎えて",
         "海外の最新チャートから", "ゲスト：北村楽団", "司会：森山早苗", "生演奏で綴る一時間",
         "港町の恋歌と波止場の唄", "冬至に聴く静かな室内楽", "吹雪の夜に温かい珈琲を", "山麓の祭囃子と太鼓",
         "銀河鉄道の旅路を辿って", "昭和歌謡の黄金期を振り返る", "伝説の録音を初公開"]
DAYS = ["月", "火", "水", "木", "金", "土", "日"]
HEAD = "#1f5fb4"


def dense_html(pages=3, hours_per_page=8, seed=17):
    """A weekly grid over three landscape pages: 7 days across, half-hours down,
    programme titles in cells, the longer ones wrapping inside them."""
    rng = random.Random(seed)
    css = f"""
@page {{ size: A4 landscape; margin: 7mm; }}
* {{ -webkit-print-color-adjust: exact; print-color-adjust: exact; box-sizing: border-box; }}
body {{ margin: 0; font-family: "IPAPGothic", "IPAGothic", "Noto Sans CJK JP", sans-serif; color: #111; }}
.page {{ break-after: page; height: 195mm; overflow: hidden; }}
.page:last-child {{ break-after: auto; }}
.head {{ background: {HEAD}; color: #fff; height: 17mm; padding: 2mm 4mm; position: relative; }}
.head .ch {{ font-size: 24pt; font-weight: normal; position: absolute; left: 4mm; top: 2mm; }}
.head .name {{ position: absolute; left: 40mm; top: 2.5mm; font-size: 8pt; }}
.head .title {{ position: absolute; left: 40mm; top: 7.5mm; font-size: 13pt; font-weight: normal; }}
.head .week {{ position: absolute; right: 4mm; top: 2.5mm; font-size: 11pt; font-weight: normal; }}
.sub {{ font-size: 8pt; color: #222; margin: 1mm 0; display: flex; justify-content: space-between; }}
table {{ border-collapse: collapse; width: 100%; table-layout: fixed; }}
th, td {{ border: 0.4pt solid #888; font-size: 6.3pt; line-height: 1.2; padding: 0.4mm 0.8mm;
          vertical-align: top; overflow: hidden; }}
th {{ background: #eaeaea; font-size: 7.5pt; font-weight: normal; height: 5mm; }}
th.sat {{ background: #d8e6ff; }} th.sun {{ background: #ffdcdc; }}
td.time {{ background: #f2f2f2; text-align: center; width: 11mm; }}
td.odd {{ background: #f7fbff; }}
tr {{ height: 10.2mm; }}
"""
    out = ["<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>週間番組表 総合</title>",
           f"<style>{css}</style></head><body>"]
    slots = hours_per_page * 2
    for page in range(pages):
        first = page * hours_per_page
        out.append("<div class=\"page\"><div class=\"head\">")
        out.append(f"<div class=\"ch\">全ch</div><div class=\"name\">ポルカミーナ 総合編成 {page + 1}/{pages}</div>"
                   f"<div class=\"title\">全チャンネル週間番組表 {first}:00～{first + hours_per_page - 1}:59</div>"
                   "<div class=\"week\">今週の番組表</div></div>")
        out.append("<div class=\"sub\"><span>週間番組表 高密度版</span><span>12月7日(月) ～ 12月13日(日)</span></div>")
        out.append("<table><tr><th style=\"width: 11mm\">時刻</th>")
        for d, day in enumerate(DAYS):
            cls = " class=\"sat\"" if d == 5 else " class=\"sun\"" if d == 6 else ""
            out.append(f"<th{cls}>12/{7 + d} ({day})</th>")
        out.append("</tr>")
        # Half-hour rows; programmes run one to four of them.
        busy = [0] * 7
        rows = []
        for slot in range(slots):
            cells = [f"<td class=\"time\">{first + slot // 2}:{'30' if slot % 2 else '00'}</td>"]
            for d in range(7):
                if busy[d] > 0:
                    busy[d] -= 1
                    continue
                span = min(rng.choice([1, 1, 2, 2, 3, 4]), slots - slot)
                busy[d] = span - 1
                title = f"{rng.choice(GENRES)} {rng.choice(SERIES)}"
                if rng.random() < 0.6:
                    title += " " + rng.choice(ADDED)
                start = f"{first + slot // 2}:{'30' if slot % 2 else '00'}"
                cls = " class=\"odd\"" if (slot + d) % 2 else ""
                cells.append(f"<td rowspan=\"{span}\"{cls}>{start} {html.escape(title)}</td>")
            rows.append("<tr>" + "".join(cells) + "</tr>")
        out.extend(rows)
        out.append("</table></div>")
    out.append("</body></html>")
    return "\n".join(out)


def print_dense(chromium, target):
    """Prints the dense grid to `target` with Chromium; returns its size in bytes."""
    with tempfile.TemporaryDirectory(prefix="kalu-dense-") as scratch:
        page = Path(scratch) / "dense.html"
        page.write_text(dense_html(), encoding="utf-8")
        profile = Path(scratch) / "profile"
        profile.mkdir()
        subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--disable-background-networking", "--disable-component-update", "--disable-sync",
                        f"--user-data-dir={profile}", f"--print-to-pdf={target}", "--no-pdf-header-footer",
                        page.as_uri()],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if not Path(target).is_file() or not Path(target).read_bytes().startswith(b"%PDF-"):
        raise RuntimeError("Chromium printed no dense guide")
    return os.path.getsize(target)


def write_all(folder, chromium):
    """Writes slow.pdf, bomb.pdf and dense.pdf into `folder`; returns their sizes."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    sizes = {}
    for name, make in (("slow.pdf", slow_first_page), ("bomb.pdf", font_bomb)):
        data = make()
        (folder / name).write_bytes(data)
        sizes[name] = len(data)
    sizes["dense.pdf"] = print_dense(chromium, str(folder / "dense.pdf"))
    return sizes
