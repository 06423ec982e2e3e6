#!/usr/bin/env python3
"""Writes the expected EMV parameter report for the golden-file test.

Built on its own from the report layout and the published keys in
emv-ca-public-keys.tsv (beside this script), not from the host's code, so the
test compares the host against an independent rendering. The test's fixed
clock is 07/04/2026 09:05:03, MerchantID 100200300400, EMV CVM "1".

Usage: make_emv_report_golden.py > emv_report_golden.log
"""
import csv
import os
import sys

CAP = "E028C8"  # EMV CVM 1
COMMON = dict(FloorLimit="0", RSThreshold="0", TargetRSPercent="20", MaxTargetRSPercent="60",
              FallBackIndicator="Y", DefaultDDOL="9F3704", TerminalCapabilities=CAP,
              AdditionalCapabilities="F000F0A001", CtlsFloorLimit="000",
              CtlsTranLimit="99999998", CtlsCVMLimit="99999998",
              CtlsTerminalCapabilities=CAP, CtlsAdditionalCapabilities="F000F0A001")
TDOL = "9F02065F2A029A039C0195059F3704"
SETS = {
    "A000000003": dict(COMMON, AidList="A0000000031010.2.008C.0096.VISA,"
                       "A0000000032010.2.008C.0096.VISA ELECTRON",
                       TACDefault="DC4000A800", TACDenial="0010000000", TACOnline="DC4004F800",
                       DefaultTDOL="NotUsed", CtlsAidList="A0000000031010.6.192",
                       CtlsTACDefault="DC4000A800", CtlsTACDenial="0010000000",
                       CtlsTACOnline="DC4004F800"),
    "A000000004": dict(COMMON, AidList="A0000000041010.2.0002.0002.MASTERCARD",
                       TACDefault="FC50B8A000", TACDenial="0000000000", TACOnline="FC50B8F800",
                       DefaultTDOL=TDOL, CtlsAidList="A0000000041010.1.193",
                       CtlsTACDefault="FC50808800", CtlsTACDenial="0000000000",
                       CtlsTACOnline="FC50808800"),
    "A000000025": dict(COMMON, AidList="A00000002501.2.0001.0001.AMEX",
                       TACDefault="C800000000", TACDenial="0000000000", TACOnline="C800000000",
                       DefaultTDOL=TDOL, CtlsAidList="A00000002501.2.194",
                       CtlsTACDefault="DC50840000", CtlsTACDenial="0000000000",
                       CtlsTACOnline="C400000000"),
    "A000000152": dict(COMMON, AidList="A0000001523010.2.0001.0001.DISCOVER",
                       TACDefault="DC00002000", TACDenial="0010000000", TACOnline="FCE09CF800",
                       DefaultTDOL=TDOL,
                       CtlsAidList="A0000001523010.13.128,A0000003241010.13.128",
                       CtlsTACDefault="0000000000", CtlsTACDenial="0000000000",
                       CtlsTACOnline="0000000000"),
}
LINES = [("Terminal Capabilities: ", "TerminalCapabilities", False),
         ("Additional Capabilities: ", "AdditionalCapabilities", False),
         ("Threshold Value RS: ", "RSThreshold", True),
         ("Target Percent RS: ", "TargetRSPercent", False),
         ("Maximum Target Percent RS: ", "MaxTargetRSPercent", False),
         ("Default DDOL: ", "DefaultDDOL", False),
         ("Default TDOL: ", "DefaultTDOL", False),
         ("Application ID: ", "AidList", False),
         ("Chip Offline Floor Limit: ", "FloorLimit", True),
         ("Fallback Indicator: ", "FallBackIndicator", False),
         ("TAC Denial: ", "TACDenial", False),
         ("TAC Online: ", "TACOnline", False),
         ("TAC Default: ", "TACDefault", False),
         ("Ctls Terminal Capabilities: ", "CtlsTerminalCapabilities", False),
         ("Ctls Additional Capabilities: ", "CtlsAdditionalCapabilities", False),
         ("Ctls Application ID: ", "CtlsAidList", False),
         ("Ctls Chip Offline Floor Limit: ", "CtlsFloorLimit", True),
         ("CtlsTranLimit: ", "CtlsTranLimit", True),
         ("CtlsCVMLimit: ", "CtlsCVMLimit", True),
         ("Ctls TAC Denial: ", "CtlsTACDenial", False),
         ("Ctls TAC Online: ", "CtlsTACOnline", False),
         ("Ctls TAC Default: ", "CtlsTACDefault", False)]
ASSOCIATIONS = [("VISA", "A000000003"), ("MASTERCARD", "A000000004"),
                ("AMERICAN EXPRESS", "A000000025"), ("DISCOVER", "A000000152"),
                ("JCB", "A000000065")]


def spaced(hex_text):
    return " ".join(hex_text[i:i + 2] for i in range(0, len(hex_text), 2))


def centred(text, width=40):
    lead = (width - len(text) + 1) // 2
    return (" " * lead + text).ljust(width)


def dollars(cents):  # the table's amounts are plain digit runs
    cents = cents.rjust(3, "0")
    return cents[:-2] + "." + cents[-2:]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "emv-ca-public-keys.tsv"), newline="") as f:
        keys = list(csv.DictReader(f, delimiter="\t"))
    lines = [centred("EMV PARAMETERS"), "", "MERCHANT ID: 100200300400",
             "DATE: 07/04/2026  TIME: 09:05:03"]
    for name, rid in ASSOCIATIONS:
        lines += ["", centred("CARD ASSOCIATION: " + name), ""]
        for k in (k for k in keys if k["rid"] == rid):
            m = k["modulus"]
            lines += ["RID: " + spaced(rid), "KEY INDEX: " + spaced(k["index"]), "KEY MODULUS",
                      spaced(m[:16]), spaced(m[16:32]), "---", spaced(m[-16:]),
                      "KEY EXPONENT: " + spaced(k["exponent"]),
                      "HASH VALUE: " + spaced(k["check_value"]), ""]
        if rid in SETS:
            s = SETS[rid]
            lines += [label + (dollars(s[f]) if d else s[f]) for label, f, d in LINES]
            lines.append("")
    sys.stdout.buffer.write(b"".join(l.encode("ascii") + b"\r\n" for l in lines))


main()
