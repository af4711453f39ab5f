"""Sets Play Mode in a saved Ardour session's Quillmor state, and compares exported WAVs.

  state.py mode SESSION_DIR lv2|vst3 MODE [N]   rewrite the (N-th, from 0) plug-in's state in place (MODE 0..3)
  state.py quality SESSION_DIR Q             set the quality (0..2) in the LV2 plug-in's state, in place
  state.py compare A.wav B.wav              print the largest sample difference and rms dBFS
  state.py onset A.wav B.wav                print how many frames later B starts to sound than A
  state.py notes EXPORT.mid RECORD.log      compare the notes Ardour recorded (lines "QM note B:T B:T PITCH")
                                            with the export's, repeated loop after loop
"""
import base64, math, re, struct, sys, glob

# The framework's base64 for LV2 state strings: "<size>.<chars>", six bits per char, LSB first.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

def juce_decode(text):
    size, body = text.split('.', 1)
    value = 0
    for i, c in enumerate(body):
        value |= ALPHABET.index(c) << (6 * i)
    return value.to_bytes((6 * len(body) + 7) // 8, 'little')[:int(size)]

def juce_encode(data):
    value = int.from_bytes(data, 'little')
    return "%d.%s" % (len(data), ''.join(ALPHABET[(value >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6)))

def set_mode(blob, mode):
    # The value is rewritten at the same length, so no size or offset around it changes.
    new, n = re.subn(rb'(id="playMode" value=")[0-9.]+(")', rb'\g<1>' + (b'%d.0' % mode) + rb'\g<2>', blob)
    if n != 1 or len(new) != len(blob):
        sys.exit("no one-digit playMode in the state")
    return new

def lv2_state(session, which=0):
    # The (which-th) plug-in's newest saved state: Ardour numbers them state1, state2, ...
    dirs = sorted(glob.glob(session + '/plugins/*'), key=lambda d: int(d.rsplit('/', 1)[-1]))
    states = glob.glob(dirs[which] + '/state*/state.ttl')
    return max(states, key=lambda p: int(re.search(r'/state([0-9]+)/state.ttl$', p).group(1)))

def mode_command(session, fmt, mode, which=0):
    if fmt == 'lv2':
        path = lv2_state(session, which)
        text = open(path).read()
        m = re.search(r'StateString> "([0-9]+\.[^"]*)"', text)
        text = text[:m.start(1)] + juce_encode(set_mode(juce_decode(m.group(1)), mode)) + text[m.end(1):]
    else:
        path = session + '/qm.ardour'
        text = open(path).read()
        # Ardour also restores each parameter from its own copy: the VST3 id of "playMode".
        h = 0
        for c in 'playMode':
            h = (31 * h + ord(c)) & 0xffffffff
        found = {}
        def nth(kind, replace):
            def sub(m):
                found[kind] = found.get(kind, -1) + 1
                return replace(m) if found[kind] == which else m.group(0)
            return sub
        text = re.sub(r'(<chunk>)([^<]*)(</chunk>)', nth('chunk',
                      lambda m: m.group(1) + base64.b64encode(set_mode(base64.b64decode(m.group(2)), mode)).decode() + m.group(3)), text)
        text = re.sub(r'(<Port id="%d" value=")[^"]*"' % (h & 0x7fffffff), nth('port', lambda m: m.group(1) + '%.9f"' % (mode / 3.0)), text)
        if found.get('chunk', -1) < which or found.get('port', -1) < which:
            sys.exit("VST3 state not found in %s" % path)
    open(path, 'w').write(text)

def set_quality(blob, quality):
    # The state is the framework's binary XML: a magic word, the text's length, the text.
    magic, size = struct.unpack_from('<II', blob, 0)
    if magic != 0x21324356 or size + 8 > len(blob):
        sys.exit("not a binary XML state")
    text = blob[8:8 + size]
    text = re.sub(rb' quality="[0-9]+"', b'', text)
    text, n = re.subn(rb'(<(?!\?)[A-Za-z_][A-Za-z0-9_.-]*)', rb'\g<1> quality="%d"' % quality, text, count=1)
    if n != 1:
        sys.exit("no root element in the state")
    return struct.pack('<II', magic, len(text)) + text + b'\0'

def set_quality_vst3(blob, quality):
    # Ardour keeps a VST3 state as a preset file: a header, the component's data, and a list of
    # chunks (id, offset, size) at the offset the header names. The data grows, so they move.
    if blob[:4] != b'VST3':
        sys.exit("not a VST3 state")
    listAt = struct.unpack_from('<q', blob, 40)[0]
    count = struct.unpack_from('<i', blob, listAt + 4)[0]
    chunks = [struct.unpack_from('<4sqq', blob, listAt + 8 + 20 * k) for k in range(count)]
    comp = next((c for c in chunks if c[0] == b'Comp'), None)
    if comp is None:
        sys.exit("no component state in the VST3 state")
    data = blob[comp[1]:comp[1] + comp[2]]
    size = struct.unpack_from('<I', data, 4)[0]
    new = set_quality(data, quality)[:-1] + data[8 + size:] # the framework's own data after the XML stays
    grow = len(new) - len(data)
    out = blob[:40] + struct.pack('<q', listAt + grow) + blob[48:comp[1]] + new + blob[comp[1] + comp[2]:listAt]
    out += blob[listAt:listAt + 8]
    for cid, offset, length in chunks:
        if cid == b'Comp':
            length += grow
        elif offset > comp[1]:
            offset += grow
        out += struct.pack('<4sqq', cid, offset, length)
    return out + blob[listAt + 8 + 20 * count:]

def quality_command(session, quality, fmt='lv2'):
    if fmt == 'lv2':
        path = lv2_state(session)
        text = open(path).read()
        m = re.search(r'StateString> "([0-9]+\.[^"]*)"', text)
        text = text[:m.start(1)] + juce_encode(set_quality(juce_decode(m.group(1)), quality)) + text[m.end(1):]
    else:
        path = session + '/qm.ardour'
        text, n = re.subn(r'(<chunk>)([^<]*)(</chunk>)',
                          lambda m: m.group(1) + base64.b64encode(set_quality_vst3(base64.b64decode(m.group(2)), quality)).decode() + m.group(3),
                          open(path).read(), count=1)
        if n != 1:
            sys.exit("VST3 state not found in %s" % path)
    open(path, 'w').write(text)

def samples(path):
    data = open(path, 'rb').read()
    pos, fmt, pcm = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from('<I', data, pos + 4)[0]
        if cid == b'fmt ':
            fmt = struct.unpack_from('<HHIIHH', data, pos + 8)
        elif cid == b'data':
            pcm = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or pcm is None or fmt[5] != 32:
        sys.exit("%s: not a 32-bit float WAV" % path)
    return struct.unpack('<%df' % (len(pcm) // 4), pcm)

def compare_command(a, b):
    x, y = samples(a), samples(b)
    diff = max((abs(p - q) for p, q in zip(x, y)), default=0.0) if len(x) == len(y) else float('inf')
    rms = math.sqrt(sum(v * v for v in x) / max(1, len(x)))
    print("%.9g %.1f" % (diff, 20 * math.log10(rms) if rms > 0 else -300.0))

def lag_command(a, b):
    # How many frames b's left side comes after a's: the peak of their cross-correlation over
    # half a second from 0.5 s on, within 200 frames.
    x, y = samples(a)[0::2], samples(b)[0::2]
    start, n = 24000, 24000
    if len(x) < start + n + 200 or len(y) < start + n + 200:
        sys.exit("exports too short to compare")
    xs = x[start:start + n]
    best, lag = None, 0
    for d in range(-200, 201):
        c = sum(p * q for p, q in zip(xs, y[start + d:start + d + n]))
        if best is None or c > best:
            best, lag = c, d
    print(lag)

def onset_command(a, b):
    # The first frame of each whose left side passes -60 dBFS.
    def onset(path):
        x = samples(path)[0::2]
        return next((i for i, v in enumerate(x) if abs(v) > 1e-3), -1)
    print(onset(b) - onset(a))

def midi_notes(path):
    """(start, length, pitch) in beats of a format-1 SMF's notes, each on paired with its off."""
    data = open(path, 'rb').read()
    division = struct.unpack_from('>H', data, 12)[0]
    pos, notes = 14, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from('>I', data, pos + 4)[0]
        if cid == b'MTrk':
            t, i, end, status, on = 0, pos + 8, pos + 8 + size, 0, {}
            while i < end:
                delta = 0
                while True:
                    b = data[i]
                    i += 1
                    delta = (delta << 7) | (b & 0x7f)
                    if b < 0x80:
                        break
                t += delta
                if data[i] == 0xff:  # a meta event (short ones only in our files)
                    i += 3 + data[i + 2]
                    continue
                if data[i] & 0x80:
                    status = data[i]
                    i += 1
                kind, note, velocity = status & 0xf0, data[i], data[i + 1]
                i += 2
                if kind == 0x90 and velocity > 0:
                    on[note] = t
                elif kind in (0x80, 0x90) and note in on:
                    start = on.pop(note)
                    notes.append((start / division, (t - start) / division, note))
        pos += 8 + size
    return notes

def notes_command(export, log, loop_beats):
    exported = sorted(midi_notes(export))
    recorded = []
    for line in open(log):
        if line.startswith('QM note '):
            start, length, pitch = line.split()[2:5]
            beats = lambda bt: int(bt.split(':')[0]) + int(bt.split(':')[1]) / 1920.0
            recorded.append((beats(start), beats(length), int(pitch)))
    recorded.sort()
    if not recorded:
        print("no notes recorded"); return 1
    last = recorded[-1][0]
    wanted = [(s + k * loop_beats, l, p) for k in range(64) for (s, l, p) in exported if s + k * loop_beats <= last]
    # The last note may be cut by the stop; every other one must start and end as exported, to
    # within two of Ardour's ticks.
    bad = [(r, w) for r, w in zip(recorded[:-1], wanted) if abs(r[0] - w[0]) > 2 / 1920 or abs(r[1] - w[1]) > 2 / 1920 or r[2] != w[2]]
    short = min(r[1] for r in recorded[:-1]) if len(recorded) > 1 else 0
    if len(recorded) != len(wanted) or bad:
        print("%d notes recorded, %d exported in that span; shortest %.3f beats; first wrong: %s" %
              (len(recorded), len(wanted), short, bad[0] if bad else "(counts differ)"))
        return 1
    print("%d notes, each as exported (shortest %.3f beats)" % (len(recorded), short))
    return 0

if sys.argv[1] == 'mode':
    mode_command(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0)
elif sys.argv[1] == 'notes':
    sys.exit(notes_command(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 4.0))
elif sys.argv[1] == 'quality':
    quality_command(sys.argv[2], int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else 'lv2')
elif sys.argv[1] == 'lag':
    lag_command(sys.argv[2], sys.argv[3])
elif sys.argv[1] == 'onset':
    onset_command(sys.argv[2], sys.argv[3])
else:
    compare_command(sys.argv[2], sys.argv[3])
