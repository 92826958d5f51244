#!/usr/bin/env python3
"""Valid numbers made with python-stdnum, plus one-digit changes and
adjacent transpositions, run through qev_validate; prints the counts per
kind and fails on any disagreement that the pinned list does not explain.

usage: qev_stdnum.py <qev_validate> <data file> [seed]
"""
import calendar
import datetime
import random
import subprocess
import sys

from stdnum import ean, iban, luhn
from stdnum.cn import ric
from stdnum.gb import nhs
from stdnum.kr import rrn
from stdnum.no import fodselsnummer
from stdnum.us import rtn, ssn

rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 26)


def digits(n):
    return ''.join(rng.choice('0123456789') for _ in range(n))


def date_between(first, last):
    start = datetime.date(first, 1, 1).toordinal()
    return datetime.date.fromordinal(rng.randint(start, datetime.date(last, 12, 31).toordinal()))


def make_luhn():
    body = digits(rng.randint(4, 18))
    return body + luhn.calc_check_digit(body)


def make_ssn():
    while True:
        area = rng.randint(1, 899)
        if area != 666:
            break
    return '%03d-%02d-%04d' % (area, rng.randint(1, 99), rng.randint(1, 9999))


def make_ric():
    d = date_between(1900, 2050)
    body = '110105' + d.strftime('%Y%m%d') + digits(3)
    return body + ric.calc_check_digit(body + '0')


def make_no():
    while True:
        d = date_between(1900, 2039)
        yy = d.year % 100
        if d.year < 2000:
            individual = rng.randint(0, 499)
        else:
            individual = rng.randint(500, 999)
        if yy > 49 and individual > 750:
            continue
        body = d.strftime('%d%m') + '%02d%03d' % (yy, individual)
        try:
            number = body + fodselsnummer.calc_check_digit1(body)
            number += fodselsnummer.calc_check_digit2(number)
        except Exception:
            continue
        if fodselsnummer.is_valid(number):
            return number


def make_rrn():
    while True:
        d = date_between(1900, 2020)
        seventh = rng.choice('12') if d.year < 2000 else rng.choice('34')
        body = d.strftime('%y%m%d') + seventh + '%02d' % rng.randint(0, 96) + digits(3)
        number = body + rrn.calc_check_digit(body)
        if rrn.is_valid(number):
            return number


def make_rtn():
    prefix = rng.choice(list(range(0, 13)) + list(range(21, 33)) + list(range(61, 73)) + [80])
    body = '%02d' % prefix + digits(6)
    return body + rtn.calc_check_digit(body)


def make_nhs():
    while True:
        body = digits(9)
        for check in '0123456789':
            if nhs.is_valid(body + check):
                return body + check


def make_iban():
    while True:
        country, bban = rng.choice([('DE', lambda: digits(18)), ('GB', lambda: 'WEST' + digits(14)),
                                    ('NL', lambda: 'ABNA' + digits(10))])
        number = country + '00' + bban()
        number = number[:2] + iban.calc_check_digits(number) + number[4:]
        if iban.is_valid(number):
            return number


def make_ean():
    body = digits(12)
    return body + ean.calc_check_digit(body)


def leap(year):
    return calendar.isleap(year)


def feb29_non_leap(year, month, day):
    return month == 2 and day == 29 and not leap(year)


def raises(f):
    try:
        f()
        return False
    except Exception:
        return True


# Why the library may differ from stdnum on a value: (ours, stdnum's) ->
# reason, or None when nothing explains it.
def pinned(kind, value, ours, theirs):
    d = ''.join(c for c in value if c.isdigit())
    if kind == 'ssn' and ours == 1:
        return 'stdnum refuses advertised numbers' if d in ssn._ssn_blacklist else None
    if kind == 'ric':
        year, month, day = int(d[6:10]), int(d[10:12]), int(d[12:14])
        if ours == 1 and raises(lambda: ric.get_birth_place(value)):
            return 'no birth-place check'
        if ours == 1 and feb29_non_leap(year, month, day):
            return 'February up to 29'
        if ours == 0 and not 1900 <= year <= 2050:
            return 'years 1900-2050'
        return None
    if kind == 'no':
        day, month, year, individual = int(d[0:2]), int(d[2:4]), int(d[4:6]), int(d[6:9])
        if ours == 0 and (day > 40 or month > 40):
            return 'no D or H numbers'
        if ours == 0 and year > 49 and individual > 750:
            return 'year above 49 with individual above 750'
        if ours == 1 and raises(lambda: fodselsnummer.get_birth_date(value)):
            return 'no century or calendar check'
        if ours == 1 and fodselsnummer.get_birth_date(value) > datetime.date.today():
            return 'no future check'
        return None
    if kind == 'rrn':
        month, day, seventh = int(d[2:4]), int(d[4:6]), int(d[6])
        if ours == 0 and not 1 <= seventh <= 4:
            return 'seventh digit 1-4'
        if ours == 1 and d[-1] != rrn.calc_check_digit(d[:-1]):
            return 'no check digit'
        if ours == 1 and int(d[7:9]) > 96:
            return 'no birth-place check'
        if ours == 1 and raises(lambda: rrn.get_birth_date(value)):
            return 'no century or calendar check'
        return None
    if kind == 'rtn' and ours == 0:
        p = int(d[0:2])
        return None if (p <= 12 or 21 <= p <= 32 or 61 <= p <= 72 or p == 80) else 'prefix ranges'
    if kind == 'nhs' and ours == 0:
        return 'all digits equal' if len(set(d)) == 1 else None
    return None


KINDS = [
    ('luhn', 2, make_luhn, luhn.is_valid),
    ('ssn', 3, make_ssn, ssn.is_valid),
    ('ric', 7, make_ric, ric.is_valid),
    ('no', 11, make_no, fodselsnummer.is_valid),
    ('rrn', 9, make_rrn, rrn.is_valid),
    ('rtn', 13, make_rtn, rtn.is_valid),
    ('nhs', 15, make_nhs, nhs.is_valid),
    ('iban', 200, make_iban, iban.is_valid),
    ('ean', 201, make_ean, ean.is_valid),
]


def variants(value):
    yield value
    positions = [i for i, c in enumerate(value) if c.isdigit()]
    i = rng.choice(positions)
    yield value[:i] + rng.choice([c for c in '0123456789' if c != value[i]]) + value[i + 1:]
    pairs = [i for i in positions if i + 1 in positions and value[i] != value[i + 1]]
    if pairs:
        i = rng.choice(pairs)
        yield value[:i] + value[i + 1] + value[i] + value[i + 2:]


def main():
    tool, data = sys.argv[1], sys.argv[2]
    cases = []
    for kind, vid, make, _ in KINDS:
        for _ in range(300):
            for v in variants(make()):
                cases.append((kind, vid, v))
    lines = ''.join('%d\t%s\n' % (vid, v) for _, vid, v in cases)
    run = subprocess.run([tool, '--data', data], input=lines, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        return 2
    verdicts = run.stdout.split('\n')
    checks = {kind: check for kind, _, _, check in KINDS}
    counts = {kind: [0, 0, 0, 0] for kind, _, _, _ in KINDS}  # total, agree, pinned, unexplained
    reasons = {}
    bad = []
    for (kind, vid, v), out in zip(cases, verdicts):
        ours, theirs = int(out), 1 if checks[kind](v) else 0
        c = counts[kind]
        c[0] += 1
        if ours == theirs:
            c[1] += 1
            continue
        why = pinned(kind, v, ours, theirs)
        if why:
            c[2] += 1
            reasons[(kind, why)] = reasons.get((kind, why), 0) + 1
        else:
            c[3] += 1
            bad.append((kind, v, ours, theirs))
    for kind, (total, agree, pin, unexplained) in counts.items():
        print('%-5s %5d values  %5d agree  %4d pinned  %d unexplained' % (kind, total, agree, pin, unexplained))
    for (kind, why), n in sorted(reasons.items()):
        print('  pinned %-5s %4d  %s' % (kind, n, why))
    for kind, v, ours, theirs in bad[:20]:
        print('DISAGREE %s %s: ours %d, stdnum %d' % (kind, v, ours, theirs))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
