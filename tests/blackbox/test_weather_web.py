"""Weather over the web: an upload to /wx/report (as weather stations send
them) with curl, the station read back over REST and shown on /wx and by the
WX command; a station reported over REST, and a report the checks refuse."""

import json
import shutil
import subprocess

import pytest

from qnnode import example_config, free_ports
from test_shell import FILES, Telnet

pytestmark = pytest.mark.skipif(not shutil.which("curl"), reason="curl is needed")


def curl(*args):
    out = subprocess.run(["curl", "-s", "-w", "\n%{http_code}"] + list(args), capture_output=True,
                         timeout=20).stdout.decode("latin-1")
    body, _, code = out.rpartition("\n")
    return int(code), body


@pytest.fixture
def node(make_node):
    telnet, http = free_ports(2)
    cfg = example_config(TELNETPORT=telnet, HTTPPORT=http, NUMCONSOLES=0, WXSENSORID="Q1WXS",
                         WXCMD="secret", LATITUDE="41.5", LONGITUDE="-72.5")
    n = make_node(cfg, files=FILES).start()
    n.wait_listening(http)
    yield n, telnet, "http://127.0.0.1:%d" % http


def test_upload_rest_and_views(node):
    n, telnet, base = node
    # Without the station's password the upload changes nothing.
    code, _ = curl(base + "/wx/report?ID=Q1WXS&PASSWORD=wrong&dateutc=now&tempf=50")
    code, body = curl(base + "/api/v1/weather/stations")
    assert code == 200 and json.loads(body)["stations"] == [], body
    curl(base + "/wx/report?ID=Q1WXS&PASSWORD=secret&dateutc=now&tempf=68&baromin=29.92&humidity=40"
         "&winddir=270&windspeedmph=5")
    code, body = curl(base + "/api/v1/weather/stations/LOCAL")
    assert code == 200, body
    local = json.loads(body)
    assert local["temperature_C"] == 20.0 and local["pressure_mb"] == 1013.2, local
    assert local["humidity"] == 40 and local["wind_dir_deg"] == 270, local
    code, page = curl(base + "/wx")
    assert code == 200 and 'href="wx?id=LOCAL"' in page, page
    user = Telnet(telnet, "Q8ABC", "userpass")
    text = user.cmd("WX LOCAL")
    assert "Temperature: 20.0 C (68.0 F)  [Ave: 20.0 C (68.0 F)" in text, text
    assert "Pressure:    1013.2 mb" in text, text
    assert user.cmd("WX").startswith("Wx stations:   LOCAL"), user.cmd("WX")
    user.close()


def test_rest_reports_are_checked(node):
    n, telnet, base = node
    body = json.dumps({"observed": "2030-01-01T12:00:00", "latitude": 41.6, "longitude": -72.5,
                       "temperature": "20.5", "humidity": 0})
    code, _ = curl("-X", "PUT", "-H", "Content-Type: application/json", "-d", body,
                   base + "/api/v1/weather/stations/q1abc")
    assert code in (400, 401, 403), code
    code, body = curl(base + "/api/v1/weather/stations/Q1ABC")
    assert code == 404, body
