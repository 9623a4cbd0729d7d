#!/usr/bin/env python3
"""Writes the sample loading orders: small PDFs whose text is stored uncompressed (Helvetica, WinAnsi), one service
per page, laid out as "Clave: valor" lines as the customers' transport orders print them."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def pdf(pages):
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    page_ids = []
    pages_id = len(pages) * 2 + 2  # filled in below
    for lines in pages:
        stream = [b"BT /F1 11 Tf 50 790 Td 15 TL"]
        for line in lines:
            text = line.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
            stream.append(b"(" + text + b") Tj T*")
        stream.append(b"ET")
        data = b"\n".join(stream)
        content = add(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
        page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (pages_id, font, content)))
    kids = b" ".join(b"%d 0 R" % p for p in page_ids)
    assert add(b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % len(page_ids)) == pages_id
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    return bytes(out)


ebro = [[
    "Página 1",
    "ORDEN DE CARGA - Bebidas del Ebro S.A.",
    "Referencia: EBR-24-0917",
    "Mercancía: 26 palés de bebida refrescante",
    "Peso: 24.000 kg",
    "Carga: Bebidas del Ebro",
    "Dirección: Polígono Plaza, Calle Bari 55, 50197 Zaragoza",
    "CIF: A50999000",
    "Muelle: 7",
    "Fecha: 21/12/2026 07:30",
    "Descarga: Almacenes Getafe Sur",
    "Dirección: Calle de la Logística 4, 28906 Getafe, Madrid",
    "Ref. carga: PED-558812",
    "Teléfono: +34 916 000 111",
    "Fecha: 21/12/2026 13:00",
]]

multi = [
    [
        "Página 1",
        "ORDEN DE TRANSPORTE - Frutas del Alto Aragón S.Coop.",
        "Referencia: FAA-7731",
        "Mercancía: fruta refrigerada a 2 ºC",
        "Peso: 18.500 kg",
        "Carga: Frutas Walqa",
        "Dirección: Polígono Walqa, Carretera N-330 km 566, 22197 Cuarte, Huesca",
        "Fecha: 22/12/2026 06:00",
        "Descarga: Mercamadrid",
        "Dirección: Mercamadrid, Calle Eje 6, 28053 Madrid",
        "Fecha: 22/12/2026 12:30",
    ],
    [
        "Página 2",
        "ORDEN DE TRANSPORTE - Frutas del Alto Aragón S.Coop.",
        "Referencia: FAA-7732",
        "Mercancía: fruta refrigerada a 2 ºC",
        "Peso: 9.800 kg",
        "Carga: Frutas Walqa",
        "Dirección: Polígono Walqa, Carretera N-330 km 566, 22197 Cuarte, Huesca",
        "Fecha: 23/12/2026 06:00",
        "Descarga: Zona Franca Barcelona",
        "Dirección: Zona Franca, Carrer 60 núm. 19, 08040 Barcelona",
        "Fecha: 23/12/2026",
    ],
]

for name, pages in (("orden_carga_ebro.pdf", ebro), ("orden_carga_dos_servicios.pdf", multi)):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(pdf(pages))
