#!/usr/bin/env python3
"""Saves each configuration page's form as the page fills it in, as a
browser does when the Save button is pressed without a change: every field
with the value shown, the ticked boxes, the chosen options. The device must
take them all (200). Prints one line per page that did not, with the
status and the red text of the answer.

usage: form_resave.py [--user NAME:PASSWORD] ADDRESS PAGE...
       (PAGE e.g. config/tcp_en.html)
"""
import base64
import html.parser
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

CONTEXT = ssl.create_default_context()
CONTEXT.check_hostname = False
CONTEXT.verify_mode = ssl.CERT_NONE


class ConfigureForm(html.parser.HTMLParser):
    """The fields of the page's form to cgibin/configure, in page order."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.method = "GET"
        self.inside = False
        self.fields = []
        self.select = None
        self.option = None

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v if v is not None else "") for k, v in attrs}
        if tag == "form" and self.action is None and "cgibin/configure" in a.get("action", ""):
            self.action, self.method, self.inside = a["action"], a.get("method", "GET").upper(), True
        if not self.inside:
            return
        kind = a.get("type", "text").lower()
        if tag == "input" and "name" in a and kind not in ("submit", "reset", "button"):
            if kind in ("checkbox", "radio") and "checked" not in a:
                return
            self.fields.append((a["name"], a.get("value", "on" if kind == "checkbox" else "")))
        elif tag == "select" and "name" in a:
            self.select = [a["name"], None, None]
        elif tag == "option" and self.select is not None:
            self.option = a
            if self.select[2] is None:
                self.select[2] = a.get("value")  # the first option, unless one is chosen
            if "selected" in a:
                self.select[1] = a.get("value")

    def handle_data(self, data):
        # An option without a value attribute sends its text.
        if self.option is not None and self.select is not None and "value" not in self.option:
            if "selected" in self.option:
                self.select[1] = data.strip()
            elif self.select[2] is None:
                self.select[2] = data.strip()
            self.option = None

    def handle_endtag(self, tag):
        if tag == "select" and self.select is not None:
            name, chosen, first = self.select
            self.fields.append((name, chosen if chosen is not None else (first or "")))
            self.select = None
        elif tag == "form" and self.inside:
            self.inside = False


AUTHORIZATION = {}


def fetch(url, data=None):
    request = urllib.request.Request(url, data=data, headers=AUTHORIZATION)
    try:
        with urllib.request.urlopen(request, timeout=30, context=CONTEXT) as reply:
            return reply.status, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8", "replace")


def main():
    args = sys.argv[1:]
    if args[0] == "--user":
        AUTHORIZATION["Authorization"] = "Basic " + base64.b64encode(args[1].encode()).decode()
        args = args[2:]
    address, pages = args[0], args[1:]
    bad = 0
    for page in pages:
        status, text = fetch(f"https://{address}/{page}")
        form = ConfigureForm()
        form.feed(text)
        if status != 200 or form.action is None:
            print(f"{page}: page {status}, form {form.action}")
            bad += 1
            continue
        target = urllib.parse.urljoin(f"https://{address}/", form.action)
        query = urllib.parse.urlencode(form.fields + [("S_K_P", "Save")])
        if form.method == "POST":
            status, text = fetch(target, query.encode())
        else:
            status, text = fetch(target + ("&" if "?" in target else "?") + query)
        if status != 200:
            red = " ".join(re.findall(r"<font color=red>(.*?)</font>", text))
            print(f"{page}: save {status} {red}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
