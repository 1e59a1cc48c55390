#!/usr/bin/env python3
"""A second, deliberately plain implementation of the PPM coder (variant 6).

It exists to check the C++ coder (PPMCoder.cpp): the two were written apart,
and the agreement test requires byte-equal streams from them, so a slip in
either shows up as a difference. Clarity comes before speed here; the model memory is one
flat bytearray with exactly the coder's layouts, so that reads of bytes left
behind by earlier use give the same values as in the C++ coder.

Layouts (all little-endian), memory in 12-byte units:
  context: NumStats u16 @0, SummFreq u16 @2, Stats ref @4, Suffix ref @8;
           OneState (6 bytes) overlays @2..7 when NumStats is 0 or 1
  state:   Symbol u8 @0, Freq u8 @1, Successor ref @2
  free block: link to the next free block of its class in its first 4 bytes
A stored reference is byte offset + 1 (0 is null). In this program a context,
state or block is held as its byte offset and null as -1, so the stored value
is always offset + 1.

Command line:
  ppm_model.py [--trace] compress ORDER MB INFILE OUTFILE
  ppm_model.py [--trace] decompress INFILE OUTFILE
--trace prints one line per coding step to stderr.
"""

import sys

M32 = 0xFFFFFFFF
UNIT = 12
RESERVE_UNITS = 0x4000
INDX2UNITS = [1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24] + list(range(28, 129, 4))
N_INDEXES = len(INDX2UNITS)  # 38
UNITS2INDX = [0] * 129  # by unit count 1..128
for _n in range(1, 129):
    UNITS2INDX[_n] = next(i for i, u in enumerate(INDX2UNITS) if u >= _n)

MAX_FREQ = 124
BIN_SCALE = 1 << 14
TOP = 1 << 24
BOT = 1 << 15
EXP_ESCAPE = [25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2]
INIT_BIN_ESC = [15581, 7999, 22975, 18675, 24571, 21829, 25553, 23965,
                25761, 23228, 26162, 24657, 26870, 21659, 27594, 15024]


def _ns2indx(n):
    if n < 4:
        return n
    if n < 12:
        return n // 2 + 2
    if n < 44:
        return n // 4 + 5
    return (n - 44) // 8 + 16


NS2INDX = [_ns2indx(n) for n in range(256)]
NS2BSINDX = [2 * n if n < 6 else (12 if n < 50 else 14) for n in range(256)]

PPM_OUTPUT_FULL = -1
PPM_CORRUPT = -2


class ModelFault(Exception):
    """The model reached a state a sound model never reaches (a slip here or a
    corrupt stream)."""


class Corrupt(Exception):
    pass


class OutputFull(Exception):
    pass


class PPM:
    def __init__(self, max_order, mb, trace=None):
        self.max_order = max_order
        self.size = mb << 20
        self.m = bytearray(self.size)
        self.trace = trace
        self.init_esc = 0
        self.esc_count = 1
        self.restarts = 0

    # ---------------------------------------------------------------- memory
    def u16(self, o):
        m = self.m
        return m[o] | (m[o + 1] << 8)

    def set16(self, o, v):
        m = self.m
        m[o] = v & 0xFF
        m[o + 1] = (v >> 8) & 0xFF

    def ref(self, o):
        """Reads a stored reference and answers the byte offset (-1 = null)."""
        m = self.m
        return (m[o] | (m[o + 1] << 8) | (m[o + 2] << 16) | (m[o + 3] << 24)) - 1

    def set_ref(self, o, off):
        v = off + 1
        m = self.m
        m[o] = v & 0xFF
        m[o + 1] = (v >> 8) & 0xFF
        m[o + 2] = (v >> 16) & 0xFF
        m[o + 3] = (v >> 24) & 0xFF

    # ------------------------------------------------------------- allocator
    def reset_heap(self):
        self.free = [-1] * N_INDEXES
        self.reserve_held = True
        self.lo = RESERVE_UNITS             # low mark, in units
        self.hi = self.size // UNIT          # high mark, in units

    def push(self, blk, indx):
        self.set_ref(blk, self.free[indx])
        self.free[indx] = blk

    def pop(self, indx):
        blk = self.free[indx]
        self.free[indx] = self.ref(blk)
        return blk

    def split(self, blk, found_indx, want_indx):
        """Keeps the first units of a block of class found_indx as a block of
        class want_indx and gives the rest back to the free lists."""
        keep = INDX2UNITS[want_indx]
        d = INDX2UNITS[found_indx] - keep
        p = blk + keep * UNIT
        k = UNITS2INDX[d]
        if INDX2UNITS[k] != d:
            k -= 1
            self.push(p, k)
            p += INDX2UNITS[k] * UNIT
            d -= INDX2UNITS[k]
            k = UNITS2INDX[d]
            if INDX2UNITS[k] != d:
                raise ModelFault("split remainder of %d units is no class" % d)
        self.push(p, k)

    def take_units(self, n):
        c = UNITS2INDX[n]
        if self.free[c] != -1:
            return self.pop(c)
        sz = INDX2UNITS[c]
        if self.lo + sz <= self.hi:
            blk = self.lo * UNIT
            self.lo += sz
            return blk
        if self.reserve_held:
            for i in range(128):
                self.push(i * 128 * UNIT, N_INDEXES - 1)
            self.reserve_held = False
        for j in range(c + 1, N_INDEXES):
            if self.free[j] != -1:
                blk = self.pop(j)
                self.split(blk, j, c)
                return blk
        return -1

    def take_context_unit(self):
        if self.hi > self.lo:
            self.hi -= 1
            return self.hi * UNIT
        return self.take_units(1)

    def grow_block(self, blk, n):
        """Room for n + 1 units in a block that holds n."""
        i0 = UNITS2INDX[n]
        if i0 == UNITS2INDX[n + 1]:
            return blk
        nb = self.take_units(n + 1)
        if nb == -1:
            return -1
        cnt = INDX2UNITS[i0] * UNIT
        self.m[nb:nb + cnt] = self.m[blk:blk + cnt]
        self.push(blk, i0)
        return nb

    def shrink_block(self, blk, old_n, new_n):
        i0 = UNITS2INDX[old_n]
        i1 = UNITS2INDX[new_n]
        if i0 == i1:
            return blk
        if self.free[i1] != -1:
            nb = self.pop(i1)
            cnt = INDX2UNITS[i1] * UNIT
            self.m[nb:nb + cnt] = self.m[blk:blk + cnt]
            self.push(blk, i0)
            return nb
        self.split(blk, i0, i1)
        return blk

    def return_block(self, blk, n):
        self.push(blk, UNITS2INDX[n])

    # ----------------------------------------------------------------- model
    def find_state(self, ctx, sym):
        """The state of sym in a context with several symbols."""
        m = self.m
        p = self.ref(ctx + 4)
        for _ in range(self.u16(ctx)):
            if m[p] == sym:
                return p
            p += 6
        raise ModelFault("symbol %d missing from context %d" % (sym, ctx))

    def reset_model(self):
        m = self.m
        self.char_mask = bytearray(256)
        self.reset_heap()
        root = self.take_context_unit()
        self.set16(root, 256)
        self.set16(root + 2, 257)
        self.set_ref(root + 8, -1)
        stats = self.take_units(128)
        self.set_ref(root + 4, stats)
        for i in range(256):
            p = stats + 6 * i
            m[p] = i
            m[p + 1] = 1
            self.set_ref(p + 2, -1)
        self.prev_success = 0
        self.order_fall = 1
        prev = root
        for i in range(1, self.max_order + 1):
            c = self.take_context_unit()
            if prev == root:
                self.set_ref(stats + 2, c)
            else:
                self.set_ref(prev + 4, c)
            self.set16(c, 1)
            self.set_ref(c + 8, prev)
            if i < self.max_order:
                m[c + 2] = 0
                m[c + 3] = 1
            prev = c
        self.text_ctx = prev
        self.set16(prev, 0)
        self.min_ctx = self.max_ctx = self.ref(prev + 8)
        self.bin_summ = [[(BIN_SCALE - INIT_BIN_ESC[k] // (i + 2)) & 0xFFFF
                          for k in range(16)] for i in range(128)]
        # SEE contexts as [Summ, Shift, Count]; the last one is the dummy.
        self.see = [[[32 * i + 80, 3, 3] for _ in range(8)] for i in range(43)]
        self.dummy_see = [0, 7, 0]
        self.esc_count = 1
        self.found = -1

    def restart(self):
        self.restarts += 1
        self.reset_model()
        self.esc_count = 0

    def rescale(self, ctx):
        m = self.m
        ns = self.u16(ctx)
        stats = self.ref(ctx + 4)
        st = []
        for i in range(ns):
            p = stats + 6 * i
            st.append([m[p], m[p + 1], m[p + 2:p + 6]])
        idx = (self.found - stats) // 6
        f = st.pop(idx)
        st.insert(0, f)
        f[1] = (f[1] + 4) & 0xFF
        sf = (self.u16(ctx + 2) + 4) & 0xFFFF
        esc_freq = sf - f[1]
        adder = 1 if self.order_fall != 0 else 0
        f[1] = (f[1] + adder) >> 1
        sf = f[1]
        for i in range(1, ns):
            s = st[i]
            esc_freq -= s[1]
            s[1] = (s[1] + adder) >> 1
            sf += s[1]
            if s[1] > st[i - 1][1]:
                j = i
                while j > 0 and s[1] > st[j - 1][1]:
                    st[j] = st[j - 1]
                    j -= 1
                st[j] = s
        for i in range(ns):
            p = stats + 6 * i
            s = st[i]
            m[p] = s[0]
            m[p + 1] = s[1]
            m[p + 2:p + 6] = s[2]
        new_ns = ns
        if st[ns - 1][1] == 0:
            k = 0
            while k < ns and st[ns - 1 - k][1] == 0:
                k += 1
            new_ns = ns - k
            esc_freq += k
            self.set16(ctx, new_ns)
            if new_ns == 1:
                sym, freq, succ = st[0]
                while True:
                    freq -= freq >> 1
                    esc_freq = _cdiv2(esc_freq)
                    if not esc_freq > 1:
                        break
                self.return_block(stats, (ns + 1) >> 1)
                m[ctx + 2] = sym
                m[ctx + 3] = freq
                m[ctx + 4:ctx + 8] = succ
                self.found = ctx + 2
                return
        sf += esc_freq - _cdiv2(esc_freq)
        self.set16(ctx + 2, sf)
        if (ns + 1) >> 1 != (new_ns + 1) >> 1:
            stats = self.shrink_block(stats, (ns + 1) >> 1, (new_ns + 1) >> 1)
            self.set_ref(ctx + 4, stats)
        self.found = stats

    def add_suffix_contexts(self, mode, p1):
        m = self.m
        found = self.found
        up = self.ref(found + 2)
        sym = m[found]
        pc = self.min_ctx
        stack = []
        to_step4 = False
        if mode == 0:
            stack.append(found)
            if self.ref(pc + 8) == -1:
                to_step4 = True
        elif mode == 2:
            pc = self.ref(pc + 8)
        if not to_step4:
            first = True
            while True:
                pc = self.ref(pc + 8)
                if pc == -1:
                    raise ModelFault("suffix chain ends while building successors")
                if first and p1 != -1:
                    p = p1
                elif self.u16(pc) == 1:
                    p = pc + 2
                else:
                    p = self.find_state(pc, sym)
                first = False
                succ = self.ref(p + 2)
                if succ != up:
                    pc = succ
                    break
                stack.append(p)
                if self.ref(pc + 8) == -1:
                    break
        if pc == -1:
            raise ModelFault("successor to inherit from is null")
        usym = m[up + 2]
        usucc = m[up + 4:up + 8]
        pns = self.u16(pc)
        if pns == 0:
            raise ModelFault("inheriting from a placeholder")
        if pns == 1:
            ufreq = m[pc + 3]
        else:
            q = self.find_state(pc, usym)
            cf = m[q + 1] - 1
            s0 = self.u16(pc + 2) - pns - cf
            if s0 < 2 * cf:
                ufreq = 1 + (2 * cf + 3 * s0 - 1) // (2 * s0)
            else:
                ufreq = 1 + (1 if s0 < 5 * cf else 0)
        m[up + 3] = ufreq & 0xFF
        ufreq = m[up + 3]
        while stack:
            s = stack.pop()
            n = self.take_context_unit()
            if n == -1:
                return False
            self.set16(n, 1)
            self.set_ref(n + 8, pc)
            m[n + 2] = usym
            m[n + 3] = ufreq
            m[n + 4:n + 8] = usucc
            self.set_ref(s + 2, n)
            pc = n
        if self.order_fall == 0:
            self.set16(up, 1)
            self.set_ref(up + 8, pc)
        return True

    def update_model(self):
        m = self.m
        found = self.found
        fs_sym = m[found]
        fs_freq = m[found + 1]
        fs_succ = self.ref(found + 2)
        min_ctx = self.min_ctx
        p = -1
        if fs_freq < 31:
            s = self.ref(min_ctx + 8)
            if s != -1:
                if self.u16(s) == 1:
                    p = s + 2
                    if m[p + 1] < 32:
                        m[p + 1] += 1
                else:
                    p = self.find_state(s, fs_sym)
                    first = self.ref(s + 4)
                    if p != first and m[p + 1] >= m[p - 5]:
                        tmp = m[p - 6:p]
                        m[p - 6:p] = m[p:p + 6]
                        m[p:p + 6] = tmp
                        p -= 6
                    if m[p + 1] < 108:
                        m[p + 1] += 2
                        self.set16(s + 2, self.u16(s + 2) + 2)
        if self.order_fall == 0:
            if not self.add_suffix_contexts(2, -1):
                self.restart()
                return
            self.min_ctx = self.max_ctx = fs_succ
            return
        self.order_fall -= 1
        if self.order_fall == 0:
            e = fs_succ
            skip = True
        else:
            e = self.take_context_unit()
            if e == -1:
                self.restart()
                return
            self.set16(e, 0)
            skip = False
        tc = self.text_ctx
        if tc == -1:
            raise ModelFault("no text context")
        if self.u16(tc) == 0:
            m[tc + 2] = fs_sym
            self.set_ref(tc + 4, e)
        ns = self.u16(min_ctx)
        s0 = self.u16(min_ctx + 2) - ns - (fs_freq - 1)
        pc = self.max_ctx
        while pc != min_ctx:
            if pc == -1:
                raise ModelFault("MinContext not on MaxContext's suffix chain")
            ns1 = self.u16(pc)
            if ns1 == 1:
                st = self.take_units(1)
                if st == -1:
                    self.restart()
                    return
                f0 = m[pc + 3]
                f0 = f0 * 2 if f0 < 30 else 120
                m[st] = m[pc + 2]
                m[st + 1] = f0
                m[st + 2:st + 6] = m[pc + 4:pc + 8]
                self.set_ref(pc + 4, st)
                sf = f0 + self.init_esc + (1 if ns > 3 else 0)
            else:
                st = self.ref(pc + 4)
                if ns1 & 1 == 0:
                    st = self.grow_block(st, ns1 >> 1)
                    if st == -1:
                        self.restart()
                        return
                    self.set_ref(pc + 4, st)
                sf = self.u16(pc + 2)
                if 8 * ns1 >= sf and ns >= 4 * ns1:
                    sf += 2
                if 2 * ns1 < ns:
                    sf += 1
            cf = 2 * fs_freq * (sf + 6)
            sff = s0 + sf
            if cf < 6 * sff:
                freq = 1 + (1 if cf > sff else 0) + (1 if cf >= 4 * sff else 0)
                sf += 3
            else:
                freq = (4 + (1 if cf >= 9 * sff else 0) + (1 if cf >= 12 * sff else 0)
                        + (1 if cf >= 15 * sff else 0))
                sf += freq
            self.set16(pc + 2, sf)
            q = st + 6 * ns1
            m[q] = fs_sym
            m[q + 1] = freq
            self.set_ref(q + 2, e)
            self.set16(pc, ns1 + 1)
            pc = self.ref(pc + 8)
        if fs_succ == -1:
            self.set_ref(found + 2, e)
            self.order_fall += 1
        else:
            if self.u16(fs_succ) == 0:
                if not self.add_suffix_contexts(1 if skip else 0, p):
                    self.restart()
                    return
            self.min_ctx = self.ref(found + 2)
        self.max_ctx = self.min_ctx
        self.text_ctx = e

    # ---------------------------------------------------------- range coder
    def enc_normalize(self):
        low, rng = self.low, self.range
        out = self.out
        while True:
            if (low ^ ((low + rng) & M32)) >= TOP:
                if rng >= BOT:
                    break
                rng = (-low) & (BOT - 1)
            if len(out) >= self.cap:
                raise OutputFull()
            out.append(low >> 24)
            rng = (rng << 8) & M32
            low = (low << 8) & M32
        self.low, self.range = low, rng

    def dec_normalize(self):
        low, rng, code = self.low, self.range, self.code
        while True:
            if (low ^ ((low + rng) & M32)) >= TOP:
                if rng >= BOT:
                    break
                rng = (-low) & (BOT - 1)
            code = ((code << 8) | self.next_byte()) & M32
            rng = (rng << 8) & M32
            low = (low << 8) & M32
        self.low, self.range, self.code = low, rng, code

    def next_byte(self):
        if self.pos < len(self.inp):
            b = self.inp[self.pos]
        else:
            b = 0xFF
        self.pos += 1
        return b

    def apply(self, lowc, highc):
        self.low = (self.low + self.range * lowc) & M32
        self.range = (self.range * (highc - lowc)) & M32

    def do_trace(self, kind, sym, ns, lowc, highc, scale):
        if self.trace:
            self.trace.write("%d %s sym=%s ns=%d lo=%d hi=%d scale=%d low=%08x range=%08x\n" % (
                self.step, kind, sym, ns, lowc, highc, scale, self.low, self.range))
        self.step += 1

    # ------------------------------------------------------- coding a symbol
    # c is the symbol to code (encoder, -1 is the end mark) or None (decoder).
    # Each answers the symbol coded, or -1 after an escape.
    def code_bin(self, c):
        m = self.m
        ctx = self.min_ctx
        rs = ctx + 2
        sym = m[rs]
        freq = m[rs + 1]
        suffix = self.ref(ctx + 8)
        if suffix == -1 or freq == 0:
            raise ModelFault("a one-symbol context without a suffix or a frequency")
        row = self.bin_summ[freq - 1]
        col = self.prev_success + NS2BSINDX[self.u16(suffix) - 1]
        bs = row[col]
        self.range >>= 14
        if c is None:
            hit = ((self.code - self.low) & M32) // self.range < bs
        else:
            hit = sym == c
        if hit:
            self.found = rs
            if freq < 128:
                m[rs + 1] = freq + 1
            lowc, highc = 0, bs
            row[col] = (bs + 128 - (bs + 32) // 128) & 0xFFFF
            self.prev_success = 1
            res = sym
        else:
            lowc = bs
            bs = (bs - (bs + 32) // 128) & 0xFFFF
            row[col] = bs
            highc = BIN_SCALE
            self.init_esc = EXP_ESCAPE[bs >> 10]
            self.num_masked = 1
            self.char_mask[sym] = self.esc_count
            self.prev_success = 0
            self.found = -1
            res = -1
        self.apply(lowc, highc)
        self.do_trace("bin", res, 1, lowc, highc, BIN_SCALE)
        return res

    def code_first(self, c):
        m = self.m
        ctx = self.min_ctx
        ns = self.u16(ctx)
        stats = self.ref(ctx + 4)
        scale = self.u16(ctx + 2)
        if scale == 0:
            raise Corrupt()
        self.range //= scale
        if c is None:
            count = ((self.code - self.low) & M32) // self.range
            if count >= scale:
                raise Corrupt()
        p = stats
        hc = m[p + 1]
        if (c is None and count < hc) or m[p] == c:
            res = m[p]
            self.prev_success = 1 if 2 * hc > scale else 0
            self.found = p
            m[p + 1] = hc + 4
            self.set16(ctx + 2, scale + 4)
            if hc + 4 > MAX_FREQ:
                self.rescale(ctx)
            lowc, highc = 0, hc
        else:
            self.prev_success = 0
            cum = hc
            res = -1
            for _ in range(ns - 1):
                p += 6
                f = m[p + 1]
                if (c is None and cum + f > count) or m[p] == c:
                    res = m[p]
                    lowc, highc = cum, cum + f
                    self.found = p
                    m[p + 1] = f + 4
                    self.set16(ctx + 2, scale + 4)
                    if f + 4 > m[p - 5]:
                        tmp = m[p - 6:p]
                        m[p - 6:p] = m[p:p + 6]
                        m[p:p + 6] = tmp
                        self.found = p - 6
                        if f + 4 > MAX_FREQ:
                            self.rescale(ctx)
                    break
                cum += f
            if res == -1:
                lowc, highc = cum, scale
                cm = self.char_mask
                ec = self.esc_count
                q = stats
                for _ in range(ns):
                    cm[m[q]] = ec
                    q += 6
                self.num_masked = ns
                self.found = -1
        self.apply(lowc, highc)
        self.do_trace("first", res, ns, lowc, highc, scale)
        return res

    def code_masked(self, c):
        m = self.m
        ctx = self.min_ctx
        ns = self.u16(ctx)
        nm = self.num_masked
        diff = ns - nm
        if ns == 256:
            see = self.dummy_see
            esc = 1
        else:
            suffix = self.ref(ctx + 8)
            if suffix == -1:
                raise ModelFault("a context below 256 symbols without a suffix")
            k = ((1 if diff < self.u16(suffix) - ns else 0)
                 + (2 if self.u16(ctx + 2) < 11 * ns else 0)
                 + (4 if nm > diff else 0))
            see = self.see[NS2INDX[diff - 1]][k]
            r = see[0] >> see[1]
            see[0] = (see[0] - r) & 0xFFFF
            esc = r % 1024
            if esc == 0:
                esc = 1
        cm = self.char_mask
        ec = self.esc_count
        # the unmasked states, in order
        p = self.ref(ctx + 4)
        cand = []
        for _ in range(ns):
            if cm[m[p]] != ec:
                cand.append(p)
            p += 6
        total = 0
        for q in cand:
            total += m[q + 1]
        scale = esc + total
        self.range //= scale
        hit = -1
        if c is None:
            count = ((self.code - self.low) & M32) // self.range
            if count >= scale:
                raise Corrupt()
            if count < total:
                cum = 0
                for q in cand:
                    cum += m[q + 1]
                    if cum > count:
                        hit = q
                        break
                    cm[m[q]] = ec
        else:
            cum = 0
            for q in cand:
                cum += m[q + 1]
                if m[q] == c:
                    hit = q
                    break
                cm[m[q]] = ec
        if hit != -1:
            f = m[hit + 1]
            highc = cum
            lowc = cum - f
            if see[1] < 7:
                see[2] = (see[2] - 1) & 0xFF
                if see[2] == 0:
                    see[0] = (see[0] * 2) & 0xFFFF
                    see[2] = (3 << see[1]) & 0xFF
                    see[1] += 1
            self.found = hit
            res = m[hit]
            m[hit + 1] = f + 4
            self.set16(ctx + 2, self.u16(ctx + 2) + 4)
            if f + 4 > MAX_FREQ:
                self.rescale(ctx)
            self.esc_count = (ec + 1) & 0xFF
        else:
            for q in cand:
                cm[m[q]] = ec
            lowc, highc = total, scale
            see[0] = (see[0] + scale) & 0xFFFF
            self.num_masked = ns
            self.found = -1
            res = -1
        self.apply(lowc, highc)
        self.do_trace("masked", res, ns, lowc, highc, scale)
        return res

    # ------------------------------------------------------------ the loop
    def run(self, symbols, decoding):
        """Codes the symbols (encoder) or decodes until the end mark (decoder);
        answers the decoded bytes when decoding."""
        self.step = 0
        self.reset_model()
        decoded = bytearray()
        normalize = self.dec_normalize if decoding else self.enc_normalize
        it = iter(symbols) if not decoding else None
        while True:
            if decoding:
                c = None
            else:
                c = next(it, -1)
            if self.u16(self.min_ctx) == 1:
                res = self.code_bin(c)
            else:
                res = self.code_first(c)
            while self.found == -1:
                normalize()
                while True:
                    self.order_fall += 1
                    self.min_ctx = self.ref(self.min_ctx + 8)
                    if self.min_ctx == -1:
                        return decoded
                    if self.u16(self.min_ctx) != self.num_masked:
                        break
                res = self.code_masked(c)
            if decoding:
                if len(decoded) >= self.cap:
                    raise OutputFull()
                decoded.append(res)
            succ = self.ref(self.found + 2)
            if self.order_fall == 0 and succ != -1 and self.u16(succ) != 0:
                self.min_ctx = self.max_ctx = succ
            else:
                self.update_model()
                if self.esc_count == 0:
                    self.esc_count = 1
                    self.char_mask = bytearray(256)
            normalize()


def _cdiv2(v):
    """v / 2 rounded toward zero, as the coder's signed integers divide."""
    return -((-v) >> 1) if v < 0 else v >> 1


def compress(data, order, mb, cap=1 << 62, trace=None):
    """Answers the stream (bytes), or an int: 0 for refused parameters,
    PPM_OUTPUT_FULL when the stream would pass cap bytes."""
    if not (2 <= order <= 16 and 1 <= mb <= 256):
        return 0
    word = (order - 1) | ((mb - 1) << 4) | (6 << 12)
    if cap < 4:
        return PPM_OUTPUT_FULL
    model = PPM(order, mb, trace)
    model.out = bytearray(word.to_bytes(4, "little"))
    model.cap = cap
    model.low, model.range = 0, M32
    try:
        model.run(data, False)
        for _ in range(4):
            if len(model.out) >= cap:
                raise OutputFull()
            model.out.append(model.low >> 24)
            model.low = (model.low << 8) & M32
    except OutputFull:
        return PPM_OUTPUT_FULL
    return bytes(model.out)


def decompress(stream, cap=1 << 62, trace=None):
    """Answers the decoded bytes, or an int: 0 for a refused header,
    PPM_OUTPUT_FULL or PPM_CORRUPT."""
    if len(stream) < 4:
        return 0
    word = int.from_bytes(stream[:4], "little")
    if not (0x6000 <= word <= 0x6FFF) or (word & 0xF) == 0:
        return 0
    order = (word & 0xF) + 1
    mb = ((word >> 4) & 0xFF) + 1
    model = PPM(order, mb, trace)
    model.inp = stream
    model.pos = 4
    model.cap = cap
    model.low, model.range = 0, M32
    code = 0
    for _ in range(4):
        code = (code << 8) | model.next_byte()
    model.code = code
    try:
        return bytes(model.run(None, True))
    except OutputFull:
        return PPM_OUTPUT_FULL
    except (Corrupt, ModelFault, IndexError, ZeroDivisionError):
        return PPM_CORRUPT


def main(argv):
    trace = None
    if argv and argv[0] == "--trace":
        trace = sys.stderr
        argv = argv[1:]
    if len(argv) == 5 and argv[0] == "compress":
        with open(argv[3], "rb") as f:
            data = f.read()
        res = compress(data, int(argv[1]), int(argv[2]), trace=trace)
    elif len(argv) == 3 and argv[0] == "decompress":
        with open(argv[1], "rb") as f:
            data = f.read()
        res = decompress(data, trace=trace)
    else:
        sys.stderr.write(__doc__)
        return 2
    if isinstance(res, int):
        sys.stderr.write("refused: %d\n" % res)
        return 1
    with open(argv[-1], "wb") as f:
        f.write(res)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
