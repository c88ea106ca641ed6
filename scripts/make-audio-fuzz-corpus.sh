#!/usr/bin/env bash
# Makes the seed corpus of the audio file fuzzer: small files of each common format
# made by the ffmpeg tool from a generated tone, each also truncated and bit-flipped.
#   scripts/make-audio-fuzz-corpus.sh [DIR]    (fuzz/corpus/audiofile by default)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$top/fuzz/corpus/audiofile}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.05" -ac 2)
make() {  # name, encoder arguments...
  local name=$1
  shift
  ffmpeg -hide_banner -loglevel error -y "${tone[@]}" "$@" "$work/$name"
}
make tone.wav -c:a pcm_s16le
make tone.aiff -c:a pcm_s16be
make tone.caf -c:a pcm_s16le
make tone.flac -c:a flac
make tone.mp3 -c:a libmp3lame -ar 8000
make tone.m4a -c:a aac
make tone.ogg -c:a libvorbis
make tone.opus -c:a libopus -ar 48000
python3 - "$work" "$out" <<'PY'
import os, random, struct, sys
work, out = sys.argv[1], sys.argv[2]
random.seed(24)
for name in sorted(os.listdir(work)):
    data = open(os.path.join(work, name), 'rb').read()
    base = name.replace('.', '_')
    open(os.path.join(out, base), 'wb').write(data)
    for cut in (len(data) // 2, len(data) // 5, 64):
        open(os.path.join(out, f'{base}_cut{cut}'), 'wb').write(data[:cut])
    for n in range(3):
        flipped = bytearray(data)
        for _ in range(8):
            i = random.randrange(len(flipped))
            flipped[i] ^= 1 << random.randrange(8)
        open(os.path.join(out, f'{base}_flip{n}'), 'wb').write(bytes(flipped))
# A WAV with cue points and labels, and one whose cue chunk claims far more than it holds.
def chunk(tag, body):
    return tag + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
fmt = struct.pack('<HHIIHH', 1, 1, 8000, 16000, 2, 16)
cue = struct.pack('<I', 2) + b''.join(struct.pack('<II4sIII', i + 1, f, b'data', 0, 0, f) for i, f in enumerate((100, 300)))
labl = b'adtl' + chunk(b'labl', struct.pack('<I', 1) + b'Verse\0')
body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'cue ', cue) + chunk(b'LIST', labl) + chunk(b'data', b'\0' * 800)
open(os.path.join(out, 'cues_wav'), 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
bad = b'WAVE' + chunk(b'fmt ', fmt) + b'cue ' + struct.pack('<I', 0x7fffffff) + struct.pack('<I', 1000000)
open(os.path.join(out, 'cues_wav_huge'), 'wb').write(b'RIFF' + struct.pack('<I', len(bad)) + bad)
PY
echo "$(ls "$out" | wc -l) seed files in $out"
