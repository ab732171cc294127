#!/usr/bin/env python3
"""Converts the furball model (an XML scene naming a round-line-segments mesh in a gzipped binary
file) to a HAIR strand file.

    furball_to_hair.py MODEL.xml OUT.hair

The mesh's indices (uint32, one per segment: the segment runs from point i to point i + 1) and
positions (float x, y, z, radius per point) are byte ranges of MODEL.bin.gz, given in the XML as
ofs (bytes) and size (elements). A strand is a run of segments whose indices follow each other;
it becomes one HAIR strand, root first, with its points' diameters as the thickness array.
"""
import gzip
import struct
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HEADER_BYTES = 128
FLAGS = 0b111  # segments, points, thickness


def byte_range(mesh, tag):
    node = mesh.find(tag)
    if node is None:
        sys.exit(f"furball_to_hair: the model has no <{tag}> range")
    return int(node.get("ofs")), int(node.get("size"))


def strands_of(indices, point_count):
    """Lists of point indices, one per strand."""
    strands = []
    for i in indices:
        if i + 1 >= point_count:
            sys.exit(f"furball_to_hair: segment {i} runs past the {point_count} points")
        if strands and strands[-1][-1] == i:
            strands[-1].append(i + 1)
        else:
            strands.append([i, i + 1])
    return strands


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    xml_path, out_path = Path(sys.argv[1]), Path(sys.argv[2])
    mesh = ElementTree.parse(xml_path).getroot().find(".//RoundLineSegments")
    if mesh is None:
        sys.exit("furball_to_hair: the model holds no RoundLineSegments mesh")
    blob = gzip.open(xml_path.with_suffix(".bin.gz")).read()
    index_ofs, index_count = byte_range(mesh, "indices")
    point_ofs, point_count = byte_range(mesh, "positions")
    if index_ofs + 4 * index_count > len(blob) or point_ofs + 16 * point_count > len(blob):
        sys.exit("furball_to_hair: the binary file is shorter than the ranges the model names")
    indices = struct.unpack_from(f"<{index_count}I", blob, index_ofs)
    points = struct.unpack_from(f"<{4 * point_count}f", blob, point_ofs)
    strands = strands_of(indices, point_count)
    if any(len(s) - 1 > 0xFFFF for s in strands):
        sys.exit("furball_to_hair: a strand has more segments than a HAIR file can count")
    order = [i for s in strands for i in s]
    info = f"furball: {len(strands)} strands from {xml_path.name}".encode()[:88].ljust(88, b"\0")
    with open(out_path, "wb") as out:
        out.write(b"HAIR")
        out.write(struct.pack("<IIII", len(strands), len(order), FLAGS, 0))
        out.write(struct.pack("<5f", 0.0, 0.0, 1.0, 1.0, 1.0))
        out.write(info)
        out.write(struct.pack(f"<{len(strands)}H", *(len(s) - 1 for s in strands)))
        out.write(b"".join(struct.pack("<3f", *points[4 * i:4 * i + 3]) for i in order))
        out.write(struct.pack(f"<{len(order)}f", *(2.0 * points[4 * i + 3] for i in order)))
    print(f"{out_path}: {len(strands)} strands, {len(order)} points")


if __name__ == "__main__":
    main()
