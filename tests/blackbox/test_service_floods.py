"""Connect-and-reset floods from one public address on each service's
port, with honest telnet users logging in meanwhile from the attacker's
/24 and from another: the flooder is held to its own rate, its
neighbour is not. The honest users' figures are printed, never
asserted; the log's growth is asserted to stay small."""

import pytest

from floods import add_sources, flood_node, flood_pub


@pytest.mark.parametrize("service", ["SMTPPORT", "POP3PORT", "FTPPORT", "MQTTPORT", "TELNETPORT"])
def test_a_flood_of_any_service_leaves_a_neighbour_his_login(node_net, make_node, service):
    net = node_net
    honest = ["198.51.100.3", "203.0.113.2"]
    add_sources(net, honest)
    node, ports = flood_node(net, make_node, *({service} - {"TELNETPORT"}))
    flood_pub(net, node, ports, service, [net.PUB], 400, honest, "one address on %s" % service)
    assert node.stop(timeout=30) == 0
