"""The tuning page in a real browser (Debian's chromium through chromedriver): load the
page, upload a picture, move a slider, wait for the new result, check the counts changed
and the vector picture shows, save a screenshot.

    browser_test.py QELV PICTURE SCREENSHOT.png
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

qelv, picture, screenshot = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


# The server stops by itself after two minutes, whatever happens to this script.
server = subprocess.Popen([qelv, "serve", "--port", "0", "--stop-after", "120"], stdout=subprocess.PIPE, text=True)
try:
    line = server.stdout.readline()
    url = line.split()[2]
    check(url.startswith("http://127.0.0.1:"), "listens on 127.0.0.1: " + url)

    # A request that a page of another site would make is refused.
    request = urllib.request.Request(url + "api/info", headers={"Origin": "http://example.org"})
    try:
        urllib.request.urlopen(request, timeout=10)
        check(False, "a request from another origin is refused")
    except urllib.error.HTTPError as error:
        check(error.code == 403, "a request from another origin is refused (%d)" % error.code)

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="qelv-browser-")):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        wait = WebDriverWait(driver, 60)
        driver.get(url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1")
        check(True, "the page loads")

        chooser = driver.find_element(By.ID, "file")
        driver.execute_script("arguments[0].hidden = false", chooser)
        chooser.send_keys(os.path.abspath(picture))
        stats = driver.find_element(By.ID, "stats")
        wait.until(lambda d: stats.get_attribute("data-result"))
        first_result = stats.get_attribute("data-result")
        first_areas = int(stats.get_attribute("data-areas"))
        check(first_areas > 0, "the uploaded picture converts: %d areas" % first_areas)
        first_command = driver.find_element(By.ID, "command").text
        check(first_command.endswith(os.path.basename(picture) + " -o " + os.path.splitext(os.path.basename(picture))[0] + ".svg"),
              "the command names the picture: " + first_command)

        # The keyboard moves the slider to its end, as a user would.
        slider = driver.find_element(By.ID, "low_color_threshold")
        slider.send_keys(Keys.END)
        wait.until(lambda d: stats.get_attribute("data-result") not in (None, "", first_result)
                   and d.find_element(By.TAG_NAME, "body").get_attribute("data-state") == "done")
        areas = int(stats.get_attribute("data-areas"))
        check(areas != first_areas, "moving the slider changes the area count: %d -> %d" % (first_areas, areas))
        command = driver.find_element(By.ID, "command").text
        check("--low-color-threshold " + slider.get_attribute("value") in command, "the command follows: " + command)

        vector = driver.find_element(By.ID, "vector")
        wait.until(lambda d: d.execute_script("return arguments[0].complete && arguments[0].naturalWidth", vector))
        width = driver.execute_script("return arguments[0].naturalWidth", vector)
        check(width > 0, "the vector result shows (%d px wide)" % width)
        svg = urllib.request.urlopen(vector.get_attribute("src"), timeout=30).read()
        check(b"<svg" in svg[:400] and svg.count(b"<path") == areas,
              "the SVG shown has one path per area (%d)" % svg.count(b"<path"))
        text = stats.text
        check("areas" in text and "kB" in text and " s" in text, "the counts are shown: " + text)

        os.makedirs(os.path.dirname(os.path.abspath(screenshot)), exist_ok=True)
        check(driver.save_screenshot(screenshot), "screenshot saved: " + screenshot)
    finally:
        driver.quit()
finally:
    server.terminate()
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()

print("browser_test: %d failed" % len(failures))
sys.exit(1 if failures else 0)
