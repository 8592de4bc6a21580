#!/usr/bin/python3
"""Reads a podcast feed with Python's own XML parser and prints what an aggregator takes from
it, one "key=value" line each: the RSS version, the channel's title, link and description, the
number of shows, and per show (in feed order) its title, description, pubDate (as seconds
since 1970), guid, guid's isPermaLink and the enclosure's url, length and type."""
import email.utils
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
print("root=%s" % root.tag)
print("version=%s" % root.get("version"))
channel = root.find("channel")
for name in ("title", "link", "description"):
    print("channel.%s=%s" % (name, channel.findtext(name)))
items = channel.findall("item")
print("items=%d" % len(items))
for i, item in enumerate(items):
    date = email.utils.parsedate_to_datetime(item.findtext("pubDate"))
    guid = item.find("guid")
    enclosure = item.find("enclosure")
    print("item%d.title=%s" % (i, item.findtext("title")))
    print("item%d.description=%s" % (i, item.findtext("description")))
    print("item%d.pubDate=%d" % (i, int(date.timestamp())))
    print("item%d.guid=%s" % (i, guid.text))
    print("item%d.guid.isPermaLink=%s" % (i, guid.get("isPermaLink")))
    print("item%d.enclosure.url=%s" % (i, enclosure.get("url")))
    print("item%d.enclosure.length=%s" % (i, enclosure.get("length")))
    print("item%d.enclosure.type=%s" % (i, enclosure.get("type")))
