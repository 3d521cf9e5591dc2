"""The deinterlacers under comparison, each run single-rate (one output frame per interlaced
frame) on the same BGRA frames and meant to keep the top field (rows 0, 2, 4, ...):

- velmo through `velmo --raw WxH --row-order top-down`, in its main settings;
- FFmpeg's yadif, bwdif and w3fdif on planar RGB (gbrp: the same colour data, no chroma
  subsampling) and kerndeint on the packed BGRA frames themselves, through the `ffmpeg` program;
- the plain baselines: weave (the interlaced frame as it is), line doubling and linear
  interpolation of the top field."""

import os
import shutil
import subprocess

import numpy as np


class Method:
    def __init__(self, key, label, kind, args=()):
        self.key = key
        self.label = label
        self.kind = kind
        self.args = list(args)


VELMO_TOP = ["--row-order", "top-down"]

METHODS = [
    Method("velmo", "velmo default (frame, colour, threshold 15)", "velmo", VELMO_TOP),
    Method("velmo-ff", "velmo frame-and-field", "velmo",
           VELMO_TOP + ["--mode", "frame-and-field"]),
    Method("velmo-dn", "velmo frame-only + denoise", "velmo", VELMO_TOP + ["--denoise"]),
    Method("velmo-field-dn", "velmo field-only + denoise", "velmo",
           VELMO_TOP + ["--mode", "field", "--denoise"]),
    Method("velmo-cubic", "velmo cubic", "velmo", VELMO_TOP + ["--cubic"]),
    Method("velmo-blend", "velmo blend", "velmo", VELMO_TOP + ["--blend"]),
    Method("velmo-luma", "velmo luma", "velmo", VELMO_TOP + ["--luma"]),
    Method("yadif", "FFmpeg yadif", "ffmpeg",
           ["format=gbrp,yadif=mode=send_frame:parity=tff"]),
    Method("bwdif", "FFmpeg bwdif", "ffmpeg",
           ["format=gbrp,bwdif=mode=send_frame:parity=tff"]),
    Method("w3fdif", "FFmpeg w3fdif", "ffmpeg",
           ["format=gbrp,w3fdif=mode=frame:parity=tff"]),
    Method("kerndeint", "FFmpeg kerndeint", "ffmpeg", ["kerndeint=order=1"]),
    Method("weave", "weave (no deinterlacing)", "weave"),
    Method("double", "line doubling", "double"),
    Method("linear", "linear interpolation", "linear"),
]

# Only for the field check: velmo's default row order keeps the field of the bottom picture row.
VELMO_BOTTOM_UP = Method("velmo-bottom-up", "velmo default, bottom-up rows", "velmo", [])


def ffmpeg_program():
    path = shutil.which(os.environ.get("VELMO_FFMPEG", "ffmpeg"))
    if not path:
        raise SystemExit("quality: ffmpeg is not installed (scripts/setup.sh)")
    return path


def _pipe(cmd, frames):
    n, h, w, _ = frames.shape
    proc = subprocess.run(cmd, input=frames.tobytes(), capture_output=True)
    if proc.returncode != 0:
        raise SystemExit(f"quality: {' '.join(cmd)} failed: {proc.stderr.decode().strip()}")
    out = np.frombuffer(proc.stdout, np.uint8)
    if out.size != frames.size:
        raise SystemExit(f"quality: {cmd[0]} gave {out.size // (h * w * 4)} frames for {n}")
    return out.reshape(frames.shape)


def run_velmo(velmo, args, frames):
    _, h, w, _ = frames.shape
    return _pipe([velmo, "--raw", f"{w}x{h}", "--quiet"] + args + ["-", "-"], frames)


def run_ffmpeg(chain, frames):
    _, h, w, _ = frames.shape
    cmd = [ffmpeg_program(), "-hide_banner", "-loglevel", "error", "-nostdin",
           "-f", "rawvideo", "-pix_fmt", "bgra", "-s", f"{w}x{h}", "-r", "30000/1001", "-i", "-",
           "-vf", chain + ",format=bgra", "-fps_mode", "passthrough",
           "-f", "rawvideo", "-pix_fmt", "bgra", "-"]
    return _pipe(cmd, frames)


def line_doubling(frames):
    out = frames.copy()
    out[:, 1::2] = frames[:, 0::2][:, :out[:, 1::2].shape[1]]
    return out


def linear(frames):
    """Odd rows rebuilt as the rounded mean of the rows above and below; the last odd row of an
    even-height frame repeats the row above."""
    out = frames.copy()
    even = frames[:, 0::2].astype(np.uint16)
    odd_count = out[:, 1::2].shape[1]
    below = np.concatenate([even[:, 1:], even[:, -1:]], axis=1)[:, :odd_count]
    out[:, 1::2] = ((even[:, :odd_count] + below + 1) // 2).astype(np.uint8)
    out[..., 3] = frames[..., 3]
    return out


def run(method, frames, velmo):
    if method.kind == "velmo":
        return run_velmo(velmo, method.args, frames)
    if method.kind == "ffmpeg":
        return run_ffmpeg(method.args[0], frames)
    if method.kind == "weave":
        return frames.copy()
    if method.kind == "double":
        return line_doubling(frames)
    if method.kind == "linear":
        return linear(frames)
    raise ValueError(method.kind)
