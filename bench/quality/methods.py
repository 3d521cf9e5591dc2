"""The deinterlacers under comparison, run on the same BGRA frames. Single-rate (one output frame
per interlaced frame), each meant to keep the top field (rows 0, 2, 4, ...):

- velmo through `velmo --raw WxH --row-order top-down`, in its main settings;
- FFmpeg's yadif, bwdif and w3fdif on planar RGB (gbrp: the same colour data, no chroma
  subsampling) and kerndeint on the packed BGRA frames themselves, through the `ffmpeg` program;
- the plain baselines: weave (the interlaced frame as it is), line doubling and linear
  interpolation of the top field.

At double rate (DOUBLE_RATE_METHODS) each gives a frame per field, the top field's first."""

import os
import shutil
import subprocess

import numpy as np


class Method:
    def __init__(self, key, label, kind, args=(), rate=1):
        self.key = key
        self.label = label
        self.kind = kind
        self.args = list(args)
        self.rate = rate   # output frames per interlaced frame


VELMO_TOP = ["--row-order", "top-down"]

METHODS = [
    Method("velmo", "velmo default (frame, colour, threshold 15)", "velmo", VELMO_TOP),
    Method("velmo-ff", "velmo frame-and-field", "velmo",
           VELMO_TOP + ["--mode", "frame-and-field"]),
    Method("velmo-dn", "velmo frame-only + denoise", "velmo", VELMO_TOP + ["--denoise"]),
    Method("velmo-field-dn", "velmo field-only + denoise", "velmo",
           VELMO_TOP + ["--mode", "field", "--denoise"]),
    Method("velmo-edge", "velmo --interpolation edge", "velmo",
           VELMO_TOP + ["--interpolation", "edge", "--field-order", "tff"]),
    Method("velmo-linear", "velmo --interpolation linear", "velmo",
           VELMO_TOP + ["--interpolation", "linear"]),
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

# Double rate: one output frame per field, the top field's first, each scored against the
# picture of its own field (P[2t], then P[2t+1]).
VELMO_DOUBLE = ["--double-rate", "--field-order", "tff"]
DOUBLE_RATE_METHODS = [
    Method("velmo-2x", "velmo --double-rate (defaults)", "velmo", VELMO_DOUBLE, rate=2),
    Method("velmo-ff-2x", "velmo --double-rate frame-and-field", "velmo",
           VELMO_DOUBLE + ["--mode", "frame-and-field"], rate=2),
    Method("velmo-edge-2x", "velmo --double-rate --interpolation edge", "velmo",
           VELMO_DOUBLE + ["--interpolation", "edge"], rate=2),
    Method("velmo-linear-2x", "velmo --double-rate --interpolation linear", "velmo",
           VELMO_DOUBLE + ["--interpolation", "linear"], rate=2),
    Method("yadif-2x", "FFmpeg yadif, send_field", "ffmpeg",
           ["format=gbrp,yadif=mode=send_field:parity=tff"], rate=2),
    Method("bwdif-2x", "FFmpeg bwdif, send_field (its default)", "ffmpeg",
           ["format=gbrp,bwdif=mode=send_field:parity=tff"], rate=2),
    Method("w3fdif-2x", "FFmpeg w3fdif, field (its default)", "ffmpeg",
           ["format=gbrp,w3fdif=mode=field:parity=tff"], rate=2),
    Method("linear-2x", "linear interpolation of each field (bob)", "linear", rate=2),
]

# Only for the field check: velmo's default row order keeps the field of the bottom picture row.
VELMO_BOTTOM_UP = Method("velmo-bottom-up", "velmo default, bottom-up rows", "velmo", [])


def ffmpeg_program():
    path = shutil.which(os.environ.get("VELMO_FFMPEG", "ffmpeg"))
    if not path:
        raise SystemExit("quality: ffmpeg is not installed (scripts/setup.sh)")
    return path


def _pipe(cmd, frames, rate=1):
    n, h, w, c = frames.shape
    proc = subprocess.run(cmd, input=frames.tobytes(), capture_output=True)
    if proc.returncode != 0:
        raise SystemExit(f"quality: {' '.join(cmd)} failed: {proc.stderr.decode().strip()}")
    out = np.frombuffer(proc.stdout, np.uint8)
    if out.size != rate * frames.size:
        raise SystemExit(f"quality: {cmd[0]} gave {out.size // (h * w * 4)} frames for {rate * n}")
    return out.reshape((rate * n, h, w, c))


def run_velmo(velmo, args, frames, rate=1):
    _, h, w, _ = frames.shape
    return _pipe([velmo, "--raw", f"{w}x{h}", "--quiet"] + args + ["-", "-"], frames, rate)


def run_ffmpeg(chain, frames, rate=1):
    _, h, w, _ = frames.shape
    cmd = [ffmpeg_program(), "-hide_banner", "-loglevel", "error", "-nostdin",
           "-f", "rawvideo", "-pix_fmt", "bgra", "-s", f"{w}x{h}", "-r", "30000/1001", "-i", "-",
           "-vf", chain + ",format=bgra", "-fps_mode", "passthrough",
           "-f", "rawvideo", "-pix_fmt", "bgra", "-"]
    return _pipe(cmd, frames, rate)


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


def linear_bottom(frames):
    """The bottom field kept and the top field's rows rebuilt between its rows: for the even
    heights of the clips, the top field of the frame turned upside down."""
    if frames.shape[1] % 2:
        raise ValueError("linear_bottom: even heights only")
    return linear(np.ascontiguousarray(frames[:, ::-1]))[:, ::-1]


def interleave(first, second):
    out = np.empty((2 * first.shape[0],) + first.shape[1:], first.dtype)
    out[0::2] = first
    out[1::2] = second
    return out


def run(method, frames, velmo):
    if method.kind == "velmo":
        return run_velmo(velmo, method.args, frames, method.rate)
    if method.kind == "ffmpeg":
        return run_ffmpeg(method.args[0], frames, method.rate)
    if method.kind == "linear" and method.rate == 2:
        return interleave(linear(frames), linear_bottom(frames))
    if method.kind == "weave":
        return frames.copy()
    if method.kind == "double":
        return line_doubling(frames)
    if method.kind == "linear":
        return linear(frames)
    raise ValueError(method.kind)
